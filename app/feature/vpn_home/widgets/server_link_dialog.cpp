/*
 * Asks the user for a server link in a bottom sheet and hands the trimmed text back to a
 * coroutine. Key presses in the text field and clicks on the two buttons meet in one closing step,
 * which first publishes the text and then pops the sheet with a yes or no. The awaiting function
 * keeps that text in shared storage and combines it with the answer. A separate helper turns a
 * failed import into a message for the user.
 */
#include "feature/vpn_home/widgets/server_link_dialog.h"

#include "common/async/connect_guarded.h"
#include "common/errors/format_exception.h"
#include "common/text/text.h"
#include "widgets/navigator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace tovrin {

namespace {
constexpr int kHomeFieldWidth = 580;
constexpr int kHomeMinLines = 3;
constexpr int kHomeMaxLines = 6;
constexpr int kReviewerMaxLines = 3;
constexpr int kFieldRadius = 12;

int heightForLines(const QPlainTextEdit& field, int lines) {
  // Adds the frame and document margin on both sides plus 16 spare pixels. With line spacing 18,
  // frame 1 and margin 4, three lines need 54 + 26 = 80.
  const int frame = 2 * (field.frameWidth() + static_cast<int>(field.document()->documentMargin())) + 16;
  return field.fontMetrics().lineSpacing() * lines + frame;
}
}  // namespace

void ServerLinkField::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Plain Enter submits instead of breaking the line; with Shift held the event falls through to
  // the base editor, which inserts the break.
  if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
    emit submitted();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    emit cancelled();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

namespace {
CustomAlertDialog::Params dialogParams(const ServerLinkTexts& t, ServerLinkDialogKind kind, ServerLinkField* field) {
  const bool home = kind == ServerLinkDialogKind::home;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* subtitle = new QLabel(t.subtitle);
  subtitle->setObjectName(QStringLiteral("server-link-subtitle"));
  subtitle->setWordWrap(true);
  column->addWidget(subtitle);
  field->setObjectName(QStringLiteral("server-link-field"));
  field->setPlaceholderText(home ? t.homeHint : t.reviewerHint);
  field->setAccessibleName(home ? t.homeHint : t.reviewerHint);
  // A text editor would otherwise insert a tab character, and the keyboard could not move on to
  // the buttons.
  field->setTabChangesFocus(true);
  // The home variant may range between three and six lines of height; the other one only has an
  // upper limit.
  if (home) {
    field->setMinimumHeight(heightForLines(*field, kHomeMinLines));
    field->setMaximumHeight(heightForLines(*field, kHomeMaxLines));
    field->setMaximumWidth(kHomeFieldWidth);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { border-radius: %1px; }").arg(kFieldRadius));
  } else {
    field->setMaximumHeight(heightForLines(*field, kReviewerMaxLines));
  }
  // Adding the field to the layout makes `content` its parent, so the field lives and dies with
  // the dialog's content.
  column->addWidget(field);

  CustomAlertDialog::Params params;
  params.title = t.title;
  params.content = content;
  return params;
}
}  // namespace

ServerLinkDialog::ServerLinkDialog(const UiContext& ui, const ServerLinkTexts& texts, ServerLinkDialogKind kind,
                                   QWidget* parent)
    : ServerLinkDialog(ui, texts, kind, new ServerLinkField, parent) {}

// The field is created before this constructor runs because the base class needs it inside its
// parameters, at a time when field_ is not yet initialised.
ServerLinkDialog::ServerLinkDialog(const UiContext& ui, const ServerLinkTexts& t, ServerLinkDialogKind kind,
                                   ServerLinkField* field, QWidget* parent)
    : CustomAlertDialog(ui, [&] {
        auto params = dialogParams(t, kind, field);
        const QString confirm = kind == ServerLinkDialogKind::home ? t.import : t.save;
        // The builder copies the texts and the label, since the references passed to the
        // constructor may be gone by the time it is called.
        params.actionsBuilder = [this, t, confirm](int) {
          auto* cancel = new QPushButton(t.cancel);
          cancel->setObjectName(QStringLiteral("server-link-cancel"));
          cancel->setProperty("variant", QStringLiteral("text"));
          cancel->setAccessibleName(t.cancel);
          auto* ok = new QPushButton(confirm);
          ok->setObjectName(QStringLiteral("server-link-confirm"));
          ok->setProperty("variant", QStringLiteral("filled"));
          ok->setAccessibleName(confirm);
          ok->setDefault(true);
          connectGuarded(cancel, &QPushButton::clicked, this, "cancel clicked", [this] { finish(false); });
          connectGuarded(ok, &QPushButton::clicked, this, "server link ok", [this] { finish(true); });
          return QList<QWidget*>{cancel, ok};
        };
        return params;
      }(), parent),
      field_(field) {
  setObjectName(kind == ServerLinkDialogKind::home ? QStringLiteral("vpn-home-import-dialog")
                                                   : QStringLiteral("reviewer-add-dialog"));
  connectGuarded(field_, &ServerLinkField::submitted, this, "ServerLinkField submitted", [this] { finish(true); });
  connectGuarded(field_, &ServerLinkField::cancelled, this, "ServerLinkField cancelled", [this] { finish(false); });
}

void ServerLinkDialog::finish(bool confirmed) {
  // Comes before the pop, while the field still exists to be read. It is sent on cancel as well,
  // so listeners must take the decision from the popped result.
  emit closing(field_->toPlainText());
  // The answer travels as a bool, the type askServerLink awaits. Without a navigator only the
  // signal is sent.
  if (Navigator* navigator = Navigator::of(this)) navigator->popFrom(this, std::any(confirmed));
}

void ServerLinkDialog::showEvent(QShowEvent* event) {
  CustomAlertDialog::showEvent(event);
  // The field takes the focus as soon as the sheet is up.
  deferGuarded(field_, "deferred server link dialog", [field = QPointer<ServerLinkField>(field_)] {
    // The call runs later from the event loop, and the guarded pointer turns null if the field was
    // destroyed in the meantime.
    if (field) field->setFocus(Qt::PopupFocusReason);
  });
}

QCoro::Task<std::optional<QString>> askServerLink(Navigator& navigator, const UiContext& ui,
                                                  const ServerLinkTexts& texts, ServerLinkDialogKind kind) {
  auto* dialog = new ServerLinkDialog(ui, texts, kind);
  // The sheet deletes the dialog when it closes; the text is kept outside it.
  auto text = std::make_shared<QString>();
  // The handler shares ownership of the string, so the string outlives the dialog and can be read
  // after the await.
  connectGuarded(dialog, &ServerLinkDialog::closing, dialog, "dialog closing",
                 [text](const QString& value) { *text = value; });
  const std::optional<bool> result = co_await navigator.showCustomBottomSheet<bool>(dialog);
  const QString trimmed = text::trim(*text);
  // A sheet closed without an answer counts as a cancel, and so does confirming text that is blank
  // after trimming.
  if (result.value_or(false) != true || trimmed.isEmpty()) co_return std::nullopt;
  co_return trimmed;
}

QString serverLinkFailureText(const ServerLinkTexts& texts, const std::exception_ptr& error) {
  try {
    // Rethrowing is how the stored exception's type is recovered; `error` must not be null. Only a
    // FormatException blames the link itself, and anything else gets the general message.
    std::rethrow_exception(error);
  } catch (const FormatException&) {
    return texts.badLink;
  } catch (...) {
    return texts.importFailed;
  }
}

}  // namespace tovrin
