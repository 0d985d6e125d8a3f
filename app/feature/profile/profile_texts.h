/*
 * Holds the wording of the profile screens and of the information page in English and Russian.
 * Both parts work alike: a plain struct of QString fields, then one shared constant that fills the
 * struct once as .en and once as .ru. Code that shows text picks one of the two and reads its
 * fields by name, so layout code holds no wording of its own. Some fields are whole texts and
 * others are pieces that get joined with a value; the pieces carry their own spaces and
 * punctuation.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// A new field has to be filled in both languages below. The designated initializers must follow
// this declaration order, or the file does not compile; a field left out of one language does
// compile and is then an empty QString, so that screen shows a blank.
struct ProfileTexts {
  QString title;
  QString defaultName;
  QString refreshError;
  QString tryAgain;
  // Access card.
  QString trialAccess;
  QString subscription;
  // Kept apart from rowLifetime, which words the same state for a row: "Lifetime" here against
  // "Lifetime access" there. Changing one leaves the other as it is.
  QString lifetime;
  QString noExpiration;
  // An opening, not a whole text: both translations end in a space, so the date follows directly.
  // A translation without that space would run the words and the date together.
  QString validUntil;
  // Written in capitals in both languages, since the capitals are part of the text and not of the
  // styling. rowInactive holds the ordinary spelling.
  QString inactive;
  QString renew;
  QString rateApp;
  QString getAccess;
  QString subscribe;
  // User card.
  QString linkSocial;
  QString linkAdvice;
  QString editName;
  // Menu.
  QString devices;
  QString devicesHint;
  // The English words here, "Add promo code", differ from promoTitle, "Apply promo code", so the
  // two fields cannot stand in for each other.
  QString promo;
  QString promoHint;
  QString information;
  QString informationHint;
  QString support;
  QString supportHint;
  QString showQr;
  QString showQrHint;
  // Account sheet and actions.
  QString account;
  QString signOut;
  QString signOutHint;
  QString deleteAccount;
  QString nameTitle;
  // The English hint carries an example name and the Russian one does not, so a field laid out for
  // the short text must still leave room for the longer one.
  QString nameHint;
  QString cancel;
  QString apply;
  // Names no cause, so it fits a failed request of whatever kind; linkFailed, promoFailed and
  // historyFailed say what went wrong more closely.
  QString requestFailed;
  QString deleteTitle;
  // Each translation is written as two adjacent literals that the compiler joins. The first half
  // ends in a space; without it the words on either side of the break would stick together.
  QString deleteText;
  QString deleteButton;
  QString linkFailed;
  QString close;
  // Devices.
  QString devicesEmpty;
  QString primaryOnly;
  QString addDevice;
  QString currentDevice;
  QString primary;
  // Lower case in both languages, unlike the sentences around it, so it reads as a value inside a
  // line and not as a heading.
  QString noData;
  QString deleteDeviceTitle;
  // First half of a sentence with the device name in the middle. With the name "Laptop" the
  // English halves give "Device Laptop will be unlinked from this account."
  QString deleteDeviceBefore;
  // Starts with a space and ends with the full stop, so the joining code adds neither. The Russian
  // half agrees in gender with the word for "device" in the first half, so the two must be changed
  // together.
  QString deleteDeviceAfter;
  QString deviceDeleted;
  // Promo codes.
  QString promoTitle;
  QString referralApplied;
  // The counted success text is the plural message promoAppliedDays; these are its English and
  // Russian opening and many-days ending, which the road checks read.
  QString promoAppliedBefore;
  // With 30 in the middle the English pieces read "Promo applied! +30 days of access added." The
  // ending is fixed to the many-days form and does not bend for a count of 1, which is why the
  // counted message is a plural one.
  QString promoAppliedAfter;
  // The success text without a number of days, for an answer that gives no count to show.
  QString promoApplied;
  QString promoFailed;
  QString historyTitle;
  // For a history that could not be loaded. It must stay distinct from historyEmpty, which tells
  // the user that loading worked and there is nothing to list.
  QString historyFailed;
  QString historyEmpty;
  // Has the same words as promoTitle in both languages but is a field of its own: this one labels
  // the choice with which the history sheet closes with true. Reword both if they are to stay
  // alike.
  QString historyApply;
  QString rowPromo;
  // Ends in a colon and a space so that the code can follow, while rowPromo is the bare label that
  // stands without a code.
  QString rowPromoCode;
  // The punctuation belongs to the translation: English has "Applied at: " with a colon, Russian
  // has a verb and a space without one. Code that joins the date must not add a colon itself.
  QString rowApplied;
  QString rowUnknownDate;
  QString rowStatus;
  QString rowLifetime;
  QString rowInactive;
  // Referral.
  QString sendToFriend;
  QString myCode;
  QString copy;
  // The counterpart of copy: copy names the action, this one reports that it is done. linkCopied
  // does the same for the link.
  QString copied;
  QString sendLink;
  QString linkCopied;
};

// An inline constant in a header, so the files that include it share one object instead of holding
// a copy apiece. It lives until the program ends, which matters to the sheets that keep a const
// ProfileTexts& as a member.
inline const LocalizedTexts<ProfileTexts> kProfileTexts{
    .en = {.title = QStringLiteral("Profile"),
           .defaultName = QStringLiteral("User"),
           .refreshError = QStringLiteral("Could not load your profile"),
           .tryAgain = QStringLiteral("Try again"),
           .trialAccess = QStringLiteral("Trial access"),
           .subscription = QStringLiteral("Subscription"),
           .lifetime = QStringLiteral("Lifetime"),
           .noExpiration = QStringLiteral("No expiration date"),
           .validUntil = QStringLiteral("Valid until "),
           .inactive = QStringLiteral("INACTIVE"),
           .renew = QStringLiteral("Renew subscription"),
           .rateApp = QStringLiteral("Rate app"),
           .getAccess = QStringLiteral("Get access"),
           .subscribe = QStringLiteral("Subscribe"),
           .linkSocial = QStringLiteral("Link social account"),
           .linkAdvice = QStringLiteral("Link an account so you don\u2019t lose your subscription"),
           .editName = QStringLiteral("Edit name"),
           .devices = QStringLiteral("Devices"),
           .devicesHint = QStringLiteral("Connected devices"),
           .promo = QStringLiteral("Add promo code"),
           .promoHint = QStringLiteral("Redeem a code"),
           .information = QStringLiteral("Information"),
           .informationHint = QStringLiteral("App"),
           .support = QStringLiteral("Support"),
           .supportHint = QStringLiteral("We will help you out"),
           .showQr = QStringLiteral("Show QR"),
           .showQrHint = QStringLiteral("Sign in on another device"),
           .account = QStringLiteral("Account"),
           .signOut = QStringLiteral("Sign out"),
           .signOutHint = QStringLiteral("You can sign back in at any time"),
           .deleteAccount = QStringLiteral("Delete account"),
           .nameTitle = QStringLiteral("What's your name?"),
           .nameHint = QStringLiteral("Your name (e.g. Dana)"),
           .cancel = QStringLiteral("Cancel"),
           .apply = QStringLiteral("Apply"),
           .requestFailed = QStringLiteral("Could not complete the request. Please try again later."),
           .deleteTitle = QStringLiteral("Delete account?"),
           .deleteText = QStringLiteral("The account will be deleted for this device. Signing in again will require a "
                                        "new authorization."),
           .deleteButton = QStringLiteral("Delete"),
           .linkFailed = QStringLiteral("Sign-in failed. Please try again."),
           .close = QStringLiteral("Close"),
           .devicesEmpty = QStringLiteral("Linked devices will appear here."),
           .primaryOnly = QStringLiteral("Devices can only be managed from the primary device."),
           .addDevice = QStringLiteral("Add Device"),
           .currentDevice = QStringLiteral("Current device"),
           .primary = QStringLiteral("Primary"),
           .noData = QStringLiteral("no data"),
           .deleteDeviceTitle = QStringLiteral("Delete device?"),
           .deleteDeviceBefore = QStringLiteral("Device "),
           .deleteDeviceAfter = QStringLiteral(" will be unlinked from this account."),
           .deviceDeleted = QStringLiteral("Device deleted"),
           .promoTitle = QStringLiteral("Apply promo code"),
           .referralApplied = QStringLiteral("Referral code applied!"),
           .promoAppliedBefore = QStringLiteral("Promo applied! +"),
           .promoAppliedAfter = QStringLiteral(" days of access added."),
           .promoApplied = QStringLiteral("Promo applied"),
           .promoFailed = QStringLiteral("Promo apply failed"),
           .historyTitle = QStringLiteral("History"),
           .historyFailed = QStringLiteral("Failed to load promo usage history"),
           .historyEmpty = QStringLiteral("No promo codes have been applied yet"),
           .historyApply = QStringLiteral("Apply promo code"),
           .rowPromo = QStringLiteral("Promo code"),
           .rowPromoCode = QStringLiteral("Promo code: "),
           .rowApplied = QStringLiteral("Applied at: "),
           .rowUnknownDate = QStringLiteral("Unknown date"),
           .rowStatus = QStringLiteral("Access status: "),
           .rowLifetime = QStringLiteral("Lifetime access"),
           .rowInactive = QStringLiteral("Inactive"),
           .sendToFriend = QStringLiteral("Send to a friend"),
           .myCode = QStringLiteral("My promo code"),
           .copy = QStringLiteral("Copy"),
           .copied = QStringLiteral("Copied"),
           .sendLink = QStringLiteral("Send link"),
           .linkCopied = QStringLiteral("Link copied")},
    .ru = {.title = QStringLiteral("Профиль"),
           .defaultName = QStringLiteral("Пользователь"),
           .refreshError = QStringLiteral("Не удалось загрузить данные профиля"),
           .tryAgain = QStringLiteral("Повторить"),
           .trialAccess = QStringLiteral("Пробный доступ"),
           .subscription = QStringLiteral("Подписка"),
           .lifetime = QStringLiteral("Доступ навсегда"),
           .noExpiration = QStringLiteral("Без даты окончания"),
           .validUntil = QStringLiteral("Действует до "),
           .inactive = QStringLiteral("НЕ АКТИВНА"),
           .renew = QStringLiteral("Продлить доступ"),
           .rateApp = QStringLiteral("Оценить приложение"),
           .getAccess = QStringLiteral("Получить доступ"),
           .subscribe = QStringLiteral("Оформить"),
           .linkSocial = QStringLiteral("Привязать аккаунт"),
           .linkAdvice = QStringLiteral("Привяжите аккаунт, чтобы не потерять доступ к подписке"),
           .editName = QStringLiteral("Изменить имя"),
           .devices = QStringLiteral("Устройства"),
           .devicesHint = QStringLiteral("Подключённые устройства"),
           .promo = QStringLiteral("Промокод"),
           .promoHint = QStringLiteral("Активировать код"),
           .information = QStringLiteral("Информация"),
           .informationHint = QStringLiteral("Приложение"),
           .support = QStringLiteral("Техподдержка"),
           .supportHint = QStringLiteral("Поможем с проблемой"),
           .showQr = QStringLiteral("Показать QR-код"),
           .showQrHint = QStringLiteral("Вход на новом устройстве"),
           .account = QStringLiteral("Аккаунт"),
           .signOut = QStringLiteral("Выйти из аккаунта"),
           .signOutHint = QStringLiteral("Вы сможете войти снова в любой момент"),
           .deleteAccount = QStringLiteral("Удалить аккаунт"),
           .nameTitle = QStringLiteral("Как к вам обращаться?"),
           .nameHint = QStringLiteral("Ваше имя"),
           .cancel = QStringLiteral("Отмена"),
           .apply = QStringLiteral("Применить"),
           .requestFailed = QStringLiteral("Не получилось, попробуйте позже"),
           .deleteTitle = QStringLiteral("Удалить аккаунт?"),
           .deleteText = QStringLiteral("Аккаунт будет удален на этом устройстве. Повторный вход потребует новой "
                                        "авторизации."),
           .deleteButton = QStringLiteral("Удалить"),
           .linkFailed = QStringLiteral("Не удалось войти. Попробуйте снова."),
           .close = QStringLiteral("Закрыть"),
           .devicesEmpty = QStringLiteral("Здесь появятся привязанные устройства."),
           .primaryOnly = QStringLiteral("Управлять устройствами можно только с основного устройства."),
           .addDevice = QStringLiteral("Добавить устройство"),
           .currentDevice = QStringLiteral("Это устройство"),
           .primary = QStringLiteral("Владелец"),
           .noData = QStringLiteral("нет данных"),
           .deleteDeviceTitle = QStringLiteral("Удалить устройство?"),
           .deleteDeviceBefore = QStringLiteral("Устройство "),
           .deleteDeviceAfter = QStringLiteral(" будет отвязано от аккаунта."),
           .deviceDeleted = QStringLiteral("Устройство удалено"),
           .promoTitle = QStringLiteral("Применить промокод"),
           .referralApplied = QStringLiteral("Реферальный код применён!"),
           .promoAppliedBefore = QStringLiteral("Промокод применён! +"),
           .promoAppliedAfter = QStringLiteral(" дней доступа добавлено."),
           .promoApplied = QStringLiteral("Промокод применён"),
           .promoFailed = QStringLiteral("Не удалось применить промокод"),
           .historyTitle = QStringLiteral("История"),
           .historyFailed = QStringLiteral("Не удалось загрузить историю применений"),
           .historyEmpty = QStringLiteral("Промокоды ещё не применялись"),
           .historyApply = QStringLiteral("Применить промокод"),
           .rowPromo = QStringLiteral("Промокод"),
           .rowPromoCode = QStringLiteral("Промокод: "),
           .rowApplied = QStringLiteral("Применен "),
           .rowUnknownDate = QStringLiteral("Неизвестная дата"),
           .rowStatus = QStringLiteral("Статус доступа: "),
           .rowLifetime = QStringLiteral("Бессрочный доступ"),
           .rowInactive = QStringLiteral("Не действует"),
           .sendToFriend = QStringLiteral("Отправить другу"),
           .myCode = QStringLiteral("Мой промокод"),
           .copy = QStringLiteral("Скопировать"),
           .copied = QStringLiteral("Скопировано"),
           .sendLink = QStringLiteral("Отправить ссылку"),
           .linkCopied = QStringLiteral("Ссылка скопирована")}};

// The words for title, tryAgain, support and supportHint repeat the profile's information,
// tryAgain, support and supportHint. They are held twice, so a new wording has to be entered in
// both structs.
struct InfoLinksTexts {
  QString title;
  QString tagline;
  QString listFailed;
  QString tryAgain;
  // For a list that loaded and is empty; listFailed is for one that did not load, where tryAgain
  // makes sense.
  QString noDocuments;
  QString support;
  QString supportHint;
  // A document whose address this client does not open (not a web page).
  QString linkRefused;
};

// The two taglines are separate texts and not translations of each other: the English one names a
// VPN, the Russian one speaks of a helper for internet access. Editing one gives no hint of what
// the other should say.
inline const LocalizedTexts<InfoLinksTexts> kInfoLinksTexts{
    .en = {.title = QStringLiteral("Information"),
           .tagline = QStringLiteral("Secure VPN for safe and anonymous internet access"),
           .listFailed = QStringLiteral("Failed to load the list"),
           .tryAgain = QStringLiteral("Try again"),
           .noDocuments = QStringLiteral("No documents found"),
           .support = QStringLiteral("Support"),
           .supportHint = QStringLiteral("We will help you out"),
           .linkRefused = QStringLiteral("This document's link cannot be opened.")},
    .ru = {.title = QStringLiteral("Информация"),
           .tagline = QStringLiteral("Твой помощник для безопасного доступа в интернет"),
           .listFailed = QStringLiteral("Не удалось загрузить список"),
           .tryAgain = QStringLiteral("Повторить"),
           .noDocuments = QStringLiteral("Документы не найдены"),
           .support = QStringLiteral("Техподдержка"),
           .supportHint = QStringLiteral("Поможем с проблемой"),
           .linkRefused = QStringLiteral("Ссылку на этот документ нельзя открыть.")}};

}  // namespace tovrin
