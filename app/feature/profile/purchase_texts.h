/*
 * Holds the user-visible strings of the purchase screens in English and Russian, as one struct
 * filled twice. A screen picks its language once with kPurchaseTexts.of(localizations) and then
 * reads plain fields, as the checkout page and its security sheet do. The strings have no
 * placeholders: where a value belongs next to a text, the caller has to join the two, so leading
 * and trailing spaces are part of some texts.
 */
#pragma once

#include "common/l10n/localized_texts.h"

namespace tovrin {

// Texts of the plan picker, the purchase roads, the checkout page and the success page.
struct PurchaseTexts {
  // The checkout page puts this on its link card when the address fails the https check, because
  // then there is no link to offer for copying.
  QString checkoutFailed;
  QString noPlans;
  // Ends with a space in both languages so that a price can follow directly: "Subscribe for " and
  // "$5" give "Subscribe for $5". Trimming the text would glue the two together.
  QString subscribeFor;
  // Brings its own spacing, which differs by language: English starts with a slash, as in
  // "$5/month", and Russian starts with a space. A caller that adds a space of its own would break
  // the English form.
  QString perMonthSuffix;
  QString securityNote;
  QString refresh;
  // The security sheet uses this twice, as the text given to its close button and as that button's
  // tooltip.
  QString close;
  // Worded in the past tense, so it is true only once the browser has taken the address. The
  // checkout page does not show it; it closes with bankOpened at that point.
  QString bankOpened;
  // The checkout page's body while the launch is under way, hidden again if the launch fails. It
  // must not claim that the browser is already open.
  QString checkoutOpening;
  QString processing;
  QString stubProvider;
  // The languages are not translated word for word: English renews a subscription, Russian renews
  // access. Change each one by its own sense.
  QString renewTitle;
  QString getUnlimited;
  QString getAccess;
  QString subscribe;
  QString buyAnother;
  // Title of the checkout page's app bar. It is also the clickable text that opens the security
  // sheet, so it should stay short enough for a bar.
  QString checkoutTitle;
  QString securityTitle;
  QString securityIntro;
  // From here to privacyText the fields form three pairs of title and text. The security sheet
  // shows each pair as one tile, in this order, so a fourth pair also needs a tile added there.
  QString encryptionTitle;
  QString encryptionText;
  QString standardsTitle;
  QString standardsText;
  QString privacyTitle;
  QString privacyText;
  QString successTitle;
  // Like nextCharge, a bare label with no colon, placeholder or trailing space, so a date cannot
  // simply be appended as with subscribeFor.
  QString activeUntil;
  QString nextCharge;
  QString backToProfile;
  QString saveAccess;
  QString saveAccessText;
  // Same Russian text as linkAccountTitle, but the English ones differ ("Link social account" and
  // "Link account"), so the two fields cannot be merged.
  QString linkSocial;
  QString linkAccountTitle;
};

// The picker's title when none is given: the same text in both languages.
inline const QString kDefaultPickerTitle = QStringLiteral("Полный доступ");

inline const LocalizedTexts<PurchaseTexts> kPurchaseTexts{
    .en = {.checkoutFailed = QStringLiteral("Failed to complete the subscription checkout."),
           .noPlans = QStringLiteral("No paid plans are available yet"),
           .subscribeFor = QStringLiteral("Subscribe for "),
           .perMonthSuffix = QStringLiteral("/month"),
           .securityNote = QStringLiteral("Secure payment. Your payment data is reliably encrypted according to the "
                                          "international PCI DSS standard."),
           .refresh = QStringLiteral("Refresh"),
           .close = QStringLiteral("Close"),
           .bankOpened = QStringLiteral(
               "Checkout was opened in an external browser. Return to the app after payment is complete."),
           .checkoutOpening = QStringLiteral("Opening the checkout in your browser..."),
           .processing =
               QStringLiteral("Payment is being processed. Check your subscription history in a few minutes."),
           .stubProvider = QStringLiteral(
               "Payment gateway is not configured on the server. Enable YooKassa in the admin panel."),
           .renewTitle = QStringLiteral("Renew subscription"),
           .getUnlimited = QStringLiteral("Get unlimited access"),
           .getAccess = QStringLiteral("Get access"),
           .subscribe = QStringLiteral("Subscribe"),
           .buyAnother = QStringLiteral("Buy another"),
           .checkoutTitle = QStringLiteral("Subscription checkout"),
           .securityTitle = QStringLiteral("Secure Payment Guarantee"),
           .securityIntro = QStringLiteral("We protect your data at every stage of the payment:"),
           .encryptionTitle = QStringLiteral("Strong encryption"),
           .encryptionText = QStringLiteral(
               "We use a secure HTTPS connection. Your data is transmitted only in encrypted form."),
           .standardsTitle = QStringLiteral("International standards"),
           .standardsText = QStringLiteral("Payments are processed through protected channels that are reviewed "
                                           "annually under the PCI DSS security standard."),
           .privacyTitle = QStringLiteral("Privacy"),
           .privacyText = QStringLiteral(
               "We do not store your card details; they are used only during the protected transaction."),
           .successTitle = QStringLiteral("Subscription activated"),
           .activeUntil = QStringLiteral("Active until"),
           .nextCharge = QStringLiteral("Next charge"),
           .backToProfile = QStringLiteral("Back to profile"),
           .saveAccess = QStringLiteral("Save your access"),
           .saveAccessText = QStringLiteral("Link an email account to keep your purchased subscription and restore "
                                            "access on another device."),
           .linkSocial = QStringLiteral("Link social account"),
           .linkAccountTitle = QStringLiteral("Link account")},
    .ru = {.checkoutFailed = QStringLiteral("Не удалось завершить оформление подписки."),
           .noPlans = QStringLiteral("Платные тарифы пока недоступны"),
           .subscribeFor = QStringLiteral("Оформить за "),
           .perMonthSuffix = QStringLiteral(" в месяц"),
           .securityNote = QStringLiteral("Безопасная оплата. Ваши платежные данные будут надежно зашифрованы по "
                                          "международному стандарту PCI DSS."),
           .refresh = QStringLiteral("Обновить"),
           .close = QStringLiteral("Закрыть"),
           .bankOpened = QStringLiteral(
               "Оформление открыто во внешнем браузере. Вернитесь в приложение после завершения оплаты."),
           .checkoutOpening = QStringLiteral("Открываем оформление в браузере..."),
           .processing = QStringLiteral("Оплата обрабатывается. Проверьте историю платежей через несколько минут."),
           .stubProvider =
               QStringLiteral("Платёжный шлюз не настроен на сервере. Включите YooKassa в панели управления."),
           .renewTitle = QStringLiteral("Продлить доступ"),
           .getUnlimited = QStringLiteral("Получить безлимит"),
           .getAccess = QStringLiteral("Получить доступ"),
           .subscribe = QStringLiteral("Оформить"),
           .buyAnother = QStringLiteral("Оформить ещё"),
           .checkoutTitle = QStringLiteral("Оформление"),
           .securityTitle = QStringLiteral("Гарантия безопасной оплаты"),
           .securityIntro = QStringLiteral("Мы заботимся о сохранности ваших данных на каждом этапе платежа:"),
           .encryptionTitle = QStringLiteral("Надежное шифрование"),
           .encryptionText = QStringLiteral("Мы используем безопасное соединение по протоколу HTTPS. Ваши данные "
                                            "передаются строго в зашифрованном виде."),
           .standardsTitle = QStringLiteral("Международные стандарты"),
           .standardsText = QStringLiteral("Обработка платежей проходит по защищенным каналам, которые ежегодно "
                                           "проходят проверку по стандарту безопасности PCI DSS."),
           .privacyTitle = QStringLiteral("Конфиденциальность"),
           .privacyText = QStringLiteral(
               "Мы не храним реквизиты вашей карты, они используются только в момент защищенной транзакции."),
           .successTitle = QStringLiteral("Подписка оформлена"),
           .activeUntil = QStringLiteral("Доступ активен до"),
           .nextCharge = QStringLiteral("Следующее списание"),
           .backToProfile = QStringLiteral("Вернуться в профиль"),
           .saveAccess = QStringLiteral("Сохраните доступ"),
           .saveAccessText = QStringLiteral("Привяжите аккаунт к почте, чтобы сохранить купленную подписку и "
                                            "восстановить доступ на другом устройстве."),
           .linkSocial = QStringLiteral("Привязать аккаунт"),
           .linkAccountTitle = QStringLiteral("Привязать аккаунт")}};

}  // namespace tovrin
