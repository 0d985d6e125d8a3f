/*
 * Holds the wording of the login page and its messages in English and Russian, as one constant
 * with the same set of strings for each language. Callers pick a language once and then read
 * fields by name, so no lookup by key can fail at run time. The constant is inline, so all sources
 * that include it share one copy, and references to it stay valid while the program runs.
 */
#pragma once

#include <QString>

#include "common/l10n/localized_texts.h"

namespace tovrin {

// The tables below fill this with designated initializers, which must follow the order of
// declaration here. A new field needs an entry in both languages: one left out is just an empty
// string, and a label would show nothing.
struct LoginTexts {
  // The title and subtitle here are only fallbacks, used when the inputs bring none or a blank
  // one.
  QString defaultTitle;
  QString defaultSubtitle;
  QString referralBanner;
  // The Google and Telegram buttons show a symbol, so these two texts appear as the tooltip and as
  // the name read by screen readers.
  QString continueWithGoogle;
  QString continueWithTelegram;
  QString methodsDivider;
  // The button puts an "@" and two spaces in front of this, while its accessible name is the bare
  // text.
  QString continueWithEmail;
  QString signInWithQr;
  QString continueAsGuest;
  QString updateTitle;
  // The two halves are joined around the version with nothing added, so the brackets and spaces
  // belong to them: "A newer version (" + "2.1" + ") is available." A translation must keep the
  // opening bracket here and the closing one in the next field.
  QString updateTextBefore;
  QString updateTextAfter;
  QString updateLater;
  QString updateNow;
  QString signInFailed;
  // The Google sign-in window cannot run on this computer: trying again cannot help.
  QString googleUnavailable;
  QString guestFailed;
  // A request after the sign-in failed in a way no rule of the service's errors names.
  QString requestFailed;
  QString referralApplied;
  // Shown when no configuration could be read: some ways to sign in need it.
  QString serviceUnreachable;
  // Serves as both the caption and the accessible name of the retry button under the message
  // above.
  QString tryAgain;
};

// The last word of the Russian banner writes its "й" decomposed (и + U+0306), as shipped.
inline const LocalizedTexts<LoginTexts> kLoginTexts{
    .en = {.defaultTitle = QStringLiteral("Tovrin VPN"),
           .defaultSubtitle = QStringLiteral("Secure VPN for safe and anonymous internet access"),
           .referralBanner = QStringLiteral("🎁 Log in to claim your referral bonus access"),
           .continueWithGoogle = QStringLiteral("Continue with Google"),
           .continueWithTelegram = QStringLiteral("Continue with Telegram"),
           .methodsDivider = QStringLiteral("or"),
           .continueWithEmail = QStringLiteral("Continue with email"),
           .signInWithQr = QStringLiteral("Sign in with QR"),
           .continueAsGuest = QStringLiteral("Continue as guest"),
           .updateTitle = QStringLiteral("Update available"),
           .updateTextBefore = QStringLiteral("A newer version ("),
           .updateTextAfter = QStringLiteral(") is available. Update now for best stability."),
           .updateLater = QStringLiteral("Later"),
           .updateNow = QStringLiteral("Update"),
           .signInFailed = QStringLiteral("Sign-in failed. Please try again."),
           .googleUnavailable = QStringLiteral("Google sign-in is not available on this computer."),
           .guestFailed = QStringLiteral("Failed to continue as guest. Please try again."),
           .requestFailed = QStringLiteral("Could not complete the request. Please try again later."),
           .referralApplied = QStringLiteral("Referral code applied!"),
           .serviceUnreachable = QStringLiteral("The service cannot be reached right now, so some ways to sign in are "
                                                "missing. Check your connection and try again."),
           .tryAgain = QStringLiteral("Try again")},
    .ru = {.defaultTitle = QStringLiteral("Tovrin VPN"),
           .defaultSubtitle = QStringLiteral("Твой помощник для безопасного доступа в интернет"),
           .referralBanner = QStringLiteral("Вы установили приложение по ссылке, войдите и получите бонусный "
                                            "доступ прямо сеи\u0306час!"),
           .continueWithGoogle = QStringLiteral("Войти через Google"),
           .continueWithTelegram = QStringLiteral("Войти через Telegram"),
           .methodsDivider = QStringLiteral("или"),
           .continueWithEmail = QStringLiteral("Продолжить через почту"),
           .signInWithQr = QStringLiteral("Показать QR-код"),
           .continueAsGuest = QStringLiteral("Продолжить как гость"),
           .updateTitle = QStringLiteral("Доступно обновление"),
           .updateTextBefore = QStringLiteral("Доступна новая версия ("),
           .updateTextAfter = QStringLiteral("). Обновите приложение для стабильной работы."),
           .updateLater = QStringLiteral("Позже"),
           .updateNow = QStringLiteral("Обновить"),
           .signInFailed = QStringLiteral("Не удалось войти. Попробуйте снова."),
           .googleUnavailable = QStringLiteral("Вход через Google недоступен на этом компьютере."),
           .guestFailed = QStringLiteral("Не удалось продолжить как гость. Попробуйте снова."),
           .requestFailed = QStringLiteral("Не получилось, попробуйте позже"),
           .referralApplied = QStringLiteral("Реферальный код применён!"),
           .serviceUnreachable = QStringLiteral("Сервис сейчас недоступен, поэтому часть способов входа не показана. "
                                                "Проверьте подключение и попробуйте снова."),
           .tryAgain = QStringLiteral("Повторить")}};

}  // namespace tovrin
