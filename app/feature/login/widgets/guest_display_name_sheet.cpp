/*
 * Asks for a display name and hands it to whoever opened the sheet as the navigator's pop result.
 * Typing re-evaluates whether the continue button is enabled; the button and the Return key both
 * end in `submit`, which pops with the trimmed name. Cancel and Escape pop without a value, so the
 * opener can tell a dismissal from an answer.
 */
#include "feature/login/widgets/guest_display_name_sheet.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <any>

#include "common/async/connect_guarded.h"
#include "widgets/navigator.h"

namespace tovrin {

GuestDisplayNameSheet::GuestDisplayNameSheet(bool russian, const QString& initialName, QWidget* parent)
    : QWidget(parent) {
  const auto& t = russian ? kGuestNameTexts.ru : kGuestNameTexts.en;
  setObjectName(QStringLiteral("guest_display_name_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(12);
  auto* icon = new QLabel(QStringLiteral("person"), this);
  icon->setObjectName(QStringLiteral("guest_name_icon"));
  icon->setStyleSheet(QStringLiteral("font-family: 'Material Icons'; font-size: 40px; color: #38BDF8;"));
  icon->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(t.title, this);
  title->setObjectName(QStringLiteral("guest_name_title"));
  title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  title->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(t.text, this);
  text->setObjectName(QStringLiteral("guest_name_text"));
  text->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 14px;"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  field_ = new LoginInputField(t.label, this);
  field_->setObjectName(QStringLiteral("guest_name_field"));
  field_->edit()->setObjectName(QStringLiteral("guest_name_input"));
  // Set before `textChanged` is connected: that signal leads to `refresh`, which uses `continue_`,
  // and the button doesn't exist yet.
  field_->edit()->setText(initialName);
  continue_ = new QPushButton(t.continueLabel, this);
  continue_->setObjectName(QStringLiteral("guest_name_continue"));
  continue_->setProperty("variant", QStringLiteral("filled"));
  continue_->setAccessibleName(t.continueLabel);
  continue_->setMinimumHeight(48);
  cancel_ = new QPushButton(t.cancel, this);
  cancel_->setObjectName(QStringLiteral("guest_name_cancel"));
  cancel_->setProperty("variant", QStringLiteral("text"));
  cancel_->setAccessibleName(t.cancel);
  // The order of this list is the order from top to bottom in the sheet.
  for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(title), static_cast<QWidget*>(text),
                     static_cast<QWidget*>(field_), static_cast<QWidget*>(continue_), static_cast<QWidget*>(cancel_)}) {
    layout->addWidget(w);
  }
  setTabOrder(field_->edit(), continue_);
  setTabOrder(continue_, cancel_);
  connectGuarded(field_->edit(), &QLineEdit::textChanged, this, "field edit textChanged", [this] { refresh(); });
  connectGuarded(field_->edit(), &QLineEdit::returnPressed, this, "field edit returnPressed", [this] { submit(); });
  connectGuarded(continue_, &QPushButton::clicked, this, "continue clicked", [this] { submit(); });
  connectGuarded(cancel_, &QPushButton::clicked, this, "cancel clicked", [this] {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
  });
  // The initial name was set without a signal, so the button's first state is worked out here:
  // enabled for a prefilled name, disabled for an empty one.
  refresh();
}

// A name of spaces alone counts as empty, matching the trimming in `submit`.
bool GuestDisplayNameSheet::canContinue() const { return !field_->edit()->text().trimmed().isEmpty(); }

void GuestDisplayNameSheet::refresh() { continue_->setEnabled(canContinue()); }

void GuestDisplayNameSheet::submit() {
  const QString name = field_->edit()->text().trimmed();
  // Checked again because Return reaches this method without going through the button, whose
  // disabled state therefore doesn't stop it.
  if (name.isEmpty()) return;
  // The result is a `QString` inside `std::any`, so the opener has to cast to exactly that type.
  if (auto* nav = Navigator::of(this)) nav->popFrom(this, std::any(name));
}

// Focus is set each time the sheet is shown, so the user can type straight away.
void GuestDisplayNameSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->edit()->setFocus(Qt::OtherFocusReason);
}

// Handles keys the focused child didn't consume; anything other than Escape, Return and Enter goes
// on to the base class.
void GuestDisplayNameSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    submit();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
