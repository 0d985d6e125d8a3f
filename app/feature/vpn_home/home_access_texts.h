/*
 * Pairs each access, trial and update message with an English and a Russian wording in one
 * constant record. Both languages fill the same struct, so code picks a language once and then
 * reads a message by field name instead of looking up a string key. Adding a message takes three
 * edits: the field itself and one initializer in each language block.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// The blocks below name these fields in designated initializers, which C++ requires in declaration
// order, so moving a field here means moving it in both languages. A field left out of one block
// still compiles and yields an empty text in that language.
struct HomeAccessTexts {
  QString noAccess;
  QString noAccessHistory;   // shown when the account has an access history
  QString noAccessNew;
  QString expiresSoon;
  QString expiresTomorrow;
  QString expiresToday;
  QString trialExtended;
  QString trialActive;
  QString trialUntil;        // %1: the end date
  QString checkoutFailed;
  QString whatsNewSnack;
  QString open;
  QString whatsNew;
  QString updateAvailable;
  // The mark must stay in both wordings, because QString::arg replaces it by number: with "2.0"
  // the English text reads "A newer version (2.0) is available."
  QString updateDescription;  // %1: the version
  QString later;
  QString update;
  QString referralApplied;
};

// Being inline, this is one object shared by all the sources that include the header, not a copy
// for each. QStringLiteral lays the characters out at compile time, so filling the record
// allocates no text.
inline const LocalizedTexts<HomeAccessTexts> kHomeAccessTexts{
    .en = {.noAccess = QStringLiteral("No active access"),
           .noAccessHistory = QStringLiteral("Apply promo code or activate access from admin panel."),
           .noAccessNew = QStringLiteral("Subscription · Promo code · Invite"),
           .expiresSoon = QStringLiteral("Access expires soon"),
           .expiresTomorrow = QStringLiteral("Your access expires tomorrow."),
           .expiresToday = QStringLiteral("Your access expires today."),
           .trialExtended = QStringLiteral("Trial extended"),
           .trialActive = QStringLiteral("Trial is active"),
           .trialUntil = QStringLiteral("Full access until %1"),
           .checkoutFailed = QStringLiteral("Failed to complete the subscription checkout."),
           .whatsNewSnack = QStringLiteral("What's new in this version"),
           .open = QStringLiteral("Open"),
           .whatsNew = QStringLiteral("What's new"),
           .updateAvailable = QStringLiteral("Update available"),
           .updateDescription =
               QStringLiteral("A newer version (%1) is available. Update now for best stability."),
           .later = QStringLiteral("Later"),
           .update = QStringLiteral("Update"),
           .referralApplied = QStringLiteral("Referral code applied!")},
    .ru = {.noAccess = QStringLiteral("Нет активного доступа"),
           .noAccessHistory = QStringLiteral("Оформите подписку, чтобы получить доступ."),
           .noAccessNew = QStringLiteral("Подписка · Промокод · Приглашение"),
           .expiresSoon = QStringLiteral("Доступ скоро закончится"),
           .expiresTomorrow = QStringLiteral("Ваш доступ заканчивается завтра."),
           .expiresToday = QStringLiteral("Ваш доступ заканчивается сегодня."),
           .trialExtended = QStringLiteral("Пробный период продлён"),
           .trialActive = QStringLiteral("Пробный период активен"),
           .trialUntil = QStringLiteral("Доступ до %1"),
           .checkoutFailed = QStringLiteral("Не удалось завершить оформление подписки."),
           .whatsNewSnack = QStringLiteral("Что нового"),
           .open = QStringLiteral("Открыть"),
           .whatsNew = QStringLiteral("Что нового"),
           .updateAvailable = QStringLiteral("Доступно обновление"),
           .updateDescription =
               QStringLiteral("Доступна новая версия (%1). Обновите приложение для стабильной работы."),
           .later = QStringLiteral("Позже"),
           .update = QStringLiteral("Обновить"),
           .referralApplied = QStringLiteral("Реферальный код применён!")}};

}  // namespace tovrin
