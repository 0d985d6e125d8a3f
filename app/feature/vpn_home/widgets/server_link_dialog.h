#pragma once

#include "feature/vpn_home/widgets/server_link_texts.h"
#include "widgets/custom_alert_dialog.h"

#include <QPlainTextEdit>
#include <exception>
#include <optional>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

class Navigator;

// The field of the link dialog: Enter confirms (a link never spans lines), Esc cancels.
class ServerLinkField final : public QPlainTextEdit {
  Q_OBJECT
 public:
  using QPlainTextEdit::QPlainTextEdit;

 signals:
  void submitted();
  void cancelled();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Where the dialog is shown: the home import or the reviewer's list.
enum class ServerLinkDialogKind { home, reviewer };

// The alert panel of the link dialog: title, explanation, the focused multi-line field and
// "Cancel" / the confirm button. Lives in a bottom sheet; closes it with true only for the
// confirm button.
class ServerLinkDialog final : public CustomAlertDialog {
  Q_OBJECT
 public:
  ServerLinkDialog(const UiContext& ui, const ServerLinkTexts& texts, ServerLinkDialogKind kind,
                   QWidget* parent = nullptr);

  ServerLinkField* field() const { return field_; }

 signals:
  // The field's text as the dialog closes through its buttons or keys.
  void closing(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ServerLinkDialog(const UiContext& ui, const ServerLinkTexts& texts, ServerLinkDialogKind kind,
                   ServerLinkField* field, QWidget* parent);
  void finish(bool confirmed);

  ServerLinkField* field_;
};

#ifndef Q_MOC_RUN
// Shows the dialog in a bottom sheet; gives the trimmed text when the confirm button closed it
// and the text is not empty, else nothing (cancel, dismissal, empty field).
QCoro::Task<std::optional<QString>> askServerLink(Navigator& navigator, const UiContext& ui,
                                                  const ServerLinkTexts& texts, ServerLinkDialogKind kind);
#endif

// The snack-bar text for a failed import: the bad-link text for a malformed link (FormatException),
// else the general failure.
QString serverLinkFailureText(const ServerLinkTexts& texts, const std::exception_ptr& error);

}  // namespace tovrin
