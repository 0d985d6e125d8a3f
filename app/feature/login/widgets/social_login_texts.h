/*
 * Holds the wording of the link-account sheet in English and Russian. Callers pick one of the two
 * sets by their language flag and read the fields from it.
 */
#pragma once

#include <QString>

#include "common/l10n/localized_texts.h"

namespace tovrin {

// Both languages fill this one type with designated initialisers, which must follow the order of
// declaration. A field left out of one language would compile and show up as an empty string.
struct SocialLoginTexts {
  QString linkTitle;
  // LinkAccountSheetArgs::forOpener chooses between this subtitle and the next one.
  QString profileSubtitle;
  // Speaks of e-mail alone, in line with forOpener, which turns Telegram off for this opener.
  QString purchaseSubtitle;
  QString linkTelegram;
  QString linkGoogle;
  QString linkApple;
  QString linkEmail;
  // Shown in place of the buttons once the configuration is loaded and offers no method.
  QString unavailable;
  QString signInFailed;
  QString close;
};

// `inline` gives all including sources one shared object. It is filled during static
// initialisation, so other globals should not read it in their own initialisers.
inline const LocalizedTexts<SocialLoginTexts> kSocialLoginTexts{
    .en = {.linkTitle = QStringLiteral("Link account"),
           .profileSubtitle = QStringLiteral("Choose how you will sign in to this account. Your subscription and "
                                             "purchases are kept and available on any device."),
           .purchaseSubtitle = QStringLiteral("Link an email account to keep your purchased subscription and restore "
                                              "access on another device."),
           .linkTelegram = QStringLiteral("Link with Telegram"),
           .linkGoogle = QStringLiteral("Link with Google"),
           .linkApple = QStringLiteral("Link with Apple"),
           .linkEmail = QStringLiteral("Link with email"),
           .unavailable = QStringLiteral("Account linking methods are unavailable right now. Please try again later."),
           .signInFailed = QStringLiteral("Sign-in failed. Please try again."),
           .close = QStringLiteral("Close")},
    .ru = {.linkTitle = QStringLiteral("Привязать аккаунт"),
           .profileSubtitle = QStringLiteral("Выберите, как вы будете входить в этот аккаунт. Подписка и покупки "
                                             "сохранятся и будут доступны на любом устройстве."),
           .purchaseSubtitle = QStringLiteral("Привяжите аккаунт к почте, чтобы сохранить купленную подписку и "
                                              "восстановить доступ на другом устройстве."),
           .linkTelegram = QStringLiteral("Привязать через Telegram"),
           .linkGoogle = QStringLiteral("Привязать через Google"),
           .linkApple = QStringLiteral("Привязать через Apple"),
           .linkEmail = QStringLiteral("Привязать по почте"),
           .unavailable = QStringLiteral("Доступные способы привязки сейчас недоступны. Попробуйте позже."),
           .signInFailed = QStringLiteral("Не удалось войти. Попробуйте снова."),
           .close = QStringLiteral("Закрыть")}};

}  // namespace tovrin
