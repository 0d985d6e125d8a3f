/*
 * Holds the wording for adding a server by link as plain data: one struct of strings and one
 * constant that fills it in English and Russian. There is no logic here; a reader picks a
 * language's struct and takes its fields.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// The link dialog and the outcome texts shared by the home import and the reviewer.
struct ServerLinkTexts {
  QString title;
  QString subtitle;
  QString homeHint;
  QString reviewerHint;
  QString cancel;
  QString import;
  QString save;
  QString imported;
  QString badLink;
  QString importFailed;
};

// The designated initializers must follow the field order of the struct, and a field left out
// compiles without an error as an empty string, so a new text goes into both languages at the same
// position. inline gives all including files one shared object.
inline const LocalizedTexts<ServerLinkTexts> kServerLinkTexts{
    .en = {.title = QStringLiteral("Add configuration"),
           .subtitle = QStringLiteral(
               "You can connect your pre-configured configuration by setting it up on your server in advance"),
           .homeHint = QStringLiteral("zq://..."),
           .reviewerHint = QStringLiteral("Paste URI (for example: zq://...)"),
           .cancel = QStringLiteral("Cancel"),
           .import = QStringLiteral("Import"),
           .save = QStringLiteral("Save"),
           .imported = QStringLiteral("Server imported"),
           .badLink = QStringLiteral("Please check the URL: it looks incorrect"),
           .importFailed = QStringLiteral("Import failed")},
    .ru = {.title = QStringLiteral("Добавить конфигурацию"),
           .subtitle = QStringLiteral("Вы можете подключить свою конфигурацию заранее настроив ее на вашем сервере"),
           .homeHint = QStringLiteral("zq://..."),
           .reviewerHint = QStringLiteral("Вставьте URI (например: zq://...)"),
           .cancel = QStringLiteral("Отмена"),
           .import = QStringLiteral("Импорт"),
           .save = QStringLiteral("Сохранить"),
           .imported = QStringLiteral("Сервер импортирован"),
           .badLink = QStringLiteral("Проверьте URL: похоже, он некорректен"),
           .importFailed = QStringLiteral("Ошибка импорта")}};

}  // namespace tovrin
