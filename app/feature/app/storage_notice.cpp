/*
 * Turns a storage problem into a bottom sheet that explains it and waits for the user. The text
 * function picks a cause from the system error, the sheet builder puts the text and one button
 * into an alert dialog, and the coroutine hands that dialog to the navigator. The button pops the
 * sheet through the same navigator, which ends the wait.
 */
#include "feature/app/storage_notice.h"

#include "common/async/connect_guarded.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cerrno>

namespace tovrin {

QString storageNoticeText(const StorageNoticeTexts& texts, const StorageProblem& problem) {
  // A system error of 0 selects the damaged text. EACCES and EPERM select noPermission; another
  // code such as EIO selects unreadable.
  const QString& cause = problem.systemError == EACCES || problem.systemError == EPERM ? texts.noPermission
                         : problem.systemError != 0                                    ? texts.unreadable
                                                                                       : texts.damaged;
  // Both places are filled in one arg() call, so a file path that itself contains "%1" is not
  // expanded.
  return texts.body.arg(cause, problem.file);
}

QWidget* makeStorageNoticeSheet(const UiContext& ui, Navigator& navigator, const StorageNoticeTexts& texts,
                                const StorageProblem& problem) {
  auto* body = new QLabel(storageNoticeText(texts, problem));
  body->setObjectName(QStringLiteral("storage-notice-text"));
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  CustomAlertDialog::Params params;
  params.title = texts.title;
  params.content = body;
  // The button's handler runs later, when the navigator may be gone; the guarded pointer then
  // reads null and the press does nothing.
  QPointer<Navigator> nav(&navigator);
  const QString ok = texts.ok;
  params.actionsBuilder = [nav, ok](int) {
    auto* button = new QPushButton(ok);
    button->setObjectName(QStringLiteral("storage-notice-ok"));
    button->setAccessibleName(ok);
    button->setDefault(true);
    connectGuarded(button, &QPushButton::clicked, button, "storage notice ok", [nav, button] {
      if (nav) nav->popFrom(button, true);
    });
    return QList<QWidget*>{button};
  };
  auto* dialog = new CustomAlertDialog(ui, std::move(params));
  dialog->setObjectName(QStringLiteral("storage-notice-sheet"));
  return dialog;
}

QCoro::Task<void> showStorageNotice(Navigator& navigator, const StorageNoticeTexts& texts, StorageProblem problem) {
  QWidget* sheet = makeStorageNoticeSheet(navigator.ui(), navigator, texts, problem);
  // The bool is dropped, because the caller only needs to know that the sheet has closed.
  co_await navigator.showCustomBottomSheet<bool>(sheet);
}

}  // namespace tovrin
