/*
 * Keeps the wording of the Telegram sign-in page in two parallel sets, English and Russian. The
 * page picks one set while it is being built and takes its title and button labels from it; the
 * other texts describe how far the sign-in has got.
 */
#pragma once

#include <QString>

#include "common/l10n/localized_texts.h"

namespace tovrin {

struct TelegramAuthTexts {
  QString title;
  QString opening;
  QString waiting;
  // Tells the user to copy a link, so it fits only while the page shows its copy panel, which
  // needs both launchFailed and a known authUrl.
  QString notOpened;
  QString completing;
  QString failed;
  QString expired;
  QString continueLabel;
  QString cancel;
  QString back;
};

// Designated initializers must follow the order of the fields in the struct. A field left out here
// still compiles and becomes an empty QString, so a new text has to be added to both languages by
// hand. Being inline, the table is one object shared by all files that include it.
inline const LocalizedTexts<TelegramAuthTexts> kTelegramAuthTexts{
    .en = {.title = QStringLiteral("Continue with Telegram"),
           .opening = QStringLiteral("Opening Telegram and waiting for confirmation..."),
           .waiting = QStringLiteral("After confirming in Telegram, return to the app. You can close this window when "
                                     "authorization finishes."),
           .notOpened = QStringLiteral("The browser could not be opened. Copy the link, open it in your browser and "
                                       "confirm the sign-in in Telegram; this window then finishes by itself."),
           .completing = QStringLiteral("Checking your access..."),
           .failed = QStringLiteral("Telegram sign-in failed. Please try again."),
           .expired = QStringLiteral("Telegram session expired. Start the sign-in again."),
           .continueLabel = QStringLiteral("Continue with Telegram"),
           .cancel = QStringLiteral("Cancel"),
           .back = QStringLiteral("Back")},
    .ru = {.title = QStringLiteral("Войти через Telegram"),
           .opening = QStringLiteral("Открываем Telegram и ждем подтверждение..."),
           .waiting = QStringLiteral("После подтверждения в Telegram вернитесь в приложение. Окно можно закрыть после "
                                     "завершения авторизации."),
           .notOpened = QStringLiteral("Не удалось открыть браузер. Скопируйте ссылку, откройте её в браузере и "
                                       "подтвердите вход в Telegram — это окно завершит вход само."),
           .completing = QStringLiteral("Проверяем ваш доступ..."),
           .failed = QStringLiteral("Не удалось выполнить вход через Telegram. Попробуйте снова."),
           .expired = QStringLiteral("Сессия Telegram истекла. Запустите вход еще раз."),
           .continueLabel = QStringLiteral("Войти через Telegram"),
           .cancel = QStringLiteral("Отмена"),
           .back = QStringLiteral("Назад")}};

}  // namespace tovrin
