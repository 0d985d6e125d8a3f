#pragma once

#include "common/l10n/localized_texts.h"
#include "common/storage/storage_error.h"

#include <QString>
#include <QWidget>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

class Navigator;
struct UiContext;

struct StorageNoticeTexts {
  QString title;
  // %1: what is wrong, %2: the file.
  QString body;
  QString noPermission;
  QString unreadable;
  QString damaged;
  QString ok;
};

inline const LocalizedTexts<StorageNoticeTexts> kStorageNoticeTexts{
    .en = {.title = QStringLiteral("Settings are not being saved"),
           .body = QStringLiteral("The settings file cannot be used: %1.\n%2\n\nThe app runs with default settings and "
                                  "leaves that file as it is; changes you make now last until the app is closed. "
                                  "Check the file's owner and permissions, then restart the app."),
           .noPermission = QStringLiteral("no permission to read it"),
           .unreadable = QStringLiteral("it cannot be read"),
           .damaged = QStringLiteral("it is damaged and cannot be moved aside"),
           .ok = QStringLiteral("OK")},
    .ru = {.title = QStringLiteral("Настройки не сохраняются"),
           .body = QStringLiteral("Файл настроек недоступен: %1.\n%2\n\nПриложение работает с настройками по "
                                  "умолчанию и не меняет этот файл; изменения действуют до закрытия приложения. "
                                  "Проверьте владельца файла и права доступа, затем перезапустите приложение."),
           .noPermission = QStringLiteral("нет прав на чтение"),
           .unreadable = QStringLiteral("его не удаётся прочитать"),
           .damaged = QStringLiteral("он повреждён и не может быть перемещён"),
           .ok = QStringLiteral("Понятно")}};

// What the notice says about a store file the run keeps in memory: what is wrong and where.
QString storageNoticeText(const StorageNoticeTexts& texts, const StorageProblem& problem);

// The notice's sheet body ("storage-notice-sheet"); its button ("storage-notice-ok") closes it.
QWidget* makeStorageNoticeSheet(const UiContext& ui, Navigator& navigator, const StorageNoticeTexts& texts,
                                const StorageProblem& problem);

#ifndef Q_MOC_RUN
// Shows the notice over whatever the navigator shows and waits until it is closed.
QCoro::Task<void> showStorageNotice(Navigator& navigator, const StorageNoticeTexts& texts, StorageProblem problem);
#endif

}  // namespace tovrin
