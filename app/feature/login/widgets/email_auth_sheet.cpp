/*
 * Shows the three sign-in steps in one widget and keeps it in line with the controller's state.
 * User input goes to the controller as spawned coroutines; state changes come back through a
 * listener to `refresh`, which sets texts, visibility, enabling and focus from the state.
 * `refresh` compares the state with the step, busy flag and reset counter it last showed, so
 * one-time actions such as clearing the code or moving the focus happen only on a change. Closing
 * goes through the navigator, with or without a result.
 */
#include "feature/login/widgets/email_auth_sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <any>

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "widgets/navigator.h"
#include "feature/login/widgets/email_auth_texts.h"
#include "feature/login/widgets/login_action_button.h"
#include "feature/login/widgets/login_input.h"
#include "widgets/web_view/circular_progress.h"
#include "widgets/plain_label.h"

namespace tovrin {

EmailCodeField::EmailCodeField(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(EmailAuthController::kCodeLength);
  // The pattern repeats the length 4 as a literal, so a change of `kCodeLength` has to be made
  // here too, or the validator would refuse longer codes.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this));
  setInputMethodHints(Qt::ImhDigitsOnly);
  // The cells are painted at fixed positions, so the widget must not be stretched by a layout.
  setFixedSize(sizeHint());
  setAlignment(Qt::AlignCenter);
}

// Gaps lie only between cells: 4 * 56 + 3 * 10 gives 254 wide, 58 high.
QSize EmailCodeField::sizeHint() const {
  const int n = EmailAuthController::kCodeLength;
  return {n * kCellWidth + (n - 1) * kCellGap, kCellHeight};
}

void EmailCodeField::setErrorLook(bool error) {
  if (error_ == error) return;
  error_ = error;
  update();
}

// Replaces the line edit's own painting entirely, so no text cursor or selection is drawn; the
// highlighted cell border shows where typing goes.
void EmailCodeField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QString digits = text();
  QFont f = font();
  f.setPixelSize(24);
  f.setBold(true);
  p.setFont(f);
  for (int i = 0; i < EmailAuthController::kCodeLength; ++i) {
    // Inset by 0.75, half the widest pen, so the border stays inside the cell. Cell 1 starts at
    // 66.75 and is 54.5 wide; with half the pen on each side it covers exactly 66 to 122.
    const QRectF cell(i * (kCellWidth + kCellGap) + 0.75, 0.75, kCellWidth - 1.5, kCellHeight - 1.5);
    QColor border = error_ ? QColor(0xEF, 0x44, 0x44) : QColor(0x47, 0x55, 0x69);
    // The cell for the next digit: index 2 after two digits. With all four typed it stays on the
    // last cell, index 3, instead of running past the end.
    const bool current = hasFocus() && i == std::min<int>(digits.size(), EmailAuthController::kCodeLength - 1);
    if (!error_ && current) border = QColor(0x38, 0xBD, 0xF8);
    // Comes last so that the disabled colour wins over both the error and the focus colour.
    if (!isEnabled()) border = QColor(0x33, 0x41, 0x55);
    p.setPen(QPen(border, error_ || current ? 1.5 : 1.0));
    p.setBrush(QColor(0x1E, 0x29, 0x3B));
    p.drawRoundedRect(cell, 12, 12);
    if (i < digits.size()) {
      p.setPen(isEnabled() ? Qt::white : QColor(0x94, 0xA3, 0xB8));
      p.drawText(cell, Qt::AlignCenter, digits.mid(i, 1));
    }
  }
}

// Builds the widgets for all three steps at once; `refresh` later shows those of the current step.
// The child widgets belong to this widget as their Qt parent, while the controller has no parent
// and is owned by `controller_` alone.
EmailAuthSheet::EmailAuthSheet(bool russian, AuthRepository& auth, Timers& timers, std::function<void()> onAuthenticated,
                               EmailVerificationWatch onVerifying, QWidget* parent)
    : QWidget(parent),
      russian_(russian),
      controller_(std::make_unique<EmailAuthController>(russian, auth, timers, std::move(onAuthenticated),
                                                        std::move(onVerifying))) {
  const auto& t = emailAuthTexts(russian);
  setObjectName(QStringLiteral("email_auth_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(12);

  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("email_auth_icon"));
  icon_->setAlignment(Qt::AlignCenter);
  icon_->setStyleSheet(QStringLiteral("font-family: 'Material Icons'; font-size: 40px; color: #38BDF8;"));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("email_auth_title"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  // Carries the address as typed, and the backend's error messages below.
  text_ = plainLabel(QString(), this);
  text_->setObjectName(QStringLiteral("email_auth_text"));
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  text_->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 14px;"));
  hint_ = new QLabel(t.spamHint, this);
  hint_->setObjectName(QStringLiteral("email_auth_spam_hint"));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setStyleSheet(QStringLiteral("color: #64748B; font-size: 12px;"));

  email_ = new LoginInputField(t.emailLabel, this);
  email_->setObjectName(QStringLiteral("email_auth_email_field"));
  email_->edit()->setObjectName(QStringLiteral("email_auth_email_input"));
  email_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  code_ = new EmailCodeField(this);
  code_->setObjectName(QStringLiteral("email_auth_code_field"));
  code_->setAccessibleName(t.codeLabel);
  codeSpinner_ = new CircularProgress(this);
  codeSpinner_->setFixedSize(20, 20);
  codeSpinner_->setObjectName(QStringLiteral("email_auth_code_spinner"));
  name_ = new LoginInputField(t.nameLabel, this);
  name_->setObjectName(QStringLiteral("email_auth_name_field"));
  name_->edit()->setObjectName(QStringLiteral("email_auth_name_input"));

  error_ = plainLabel(QString(), this);
  error_->setObjectName(QStringLiteral("email_auth_error"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #EF4444; font-size: 13px;"));

  primary_ = new LoginActionButton(20, this);
  primary_->setObjectName(QStringLiteral("email_auth_primary"));
  primary_->setProperty("variant", QStringLiteral("filled"));
  primary_->setMinimumHeight(48);
  resend_ = new QPushButton(this);
  resend_->setObjectName(QStringLiteral("email_auth_resend"));
  resend_->setProperty("variant", QStringLiteral("text"));
  changeEmail_ = new QPushButton(t.changeEmail, this);
  changeEmail_->setObjectName(QStringLiteral("email_auth_change_email"));
  changeEmail_->setProperty("variant", QStringLiteral("text"));
  changeEmail_->setAccessibleName(t.changeEmail);
  cancel_ = new QPushButton(t.cancel, this);
  cancel_->setObjectName(QStringLiteral("email_auth_cancel"));
  cancel_->setProperty("variant", QStringLiteral("text"));
  cancel_->setAccessibleName(t.cancel);

  layout->addWidget(icon_);
  layout->addWidget(title_);
  layout->addWidget(text_);
  layout->addWidget(hint_);
  layout->addWidget(email_);
  layout->addWidget(code_, 0, Qt::AlignHCenter);
  layout->addWidget(codeSpinner_, 0, Qt::AlignHCenter);
  layout->addWidget(name_);
  layout->addWidget(error_);
  layout->addWidget(primary_);
  layout->addWidget(resend_);
  layout->addWidget(changeEmail_);
  layout->addWidget(cancel_);
  setTabOrder(email_->edit(), primary_);
  setTabOrder(primary_, cancel_);
  setTabOrder(code_, resend_);
  setTabOrder(resend_, changeEmail_);
  setTabOrder(name_->edit(), primary_);

  // The lambdas below hold this plain pointer, which is valid as long as the sheet owns the
  // controller; `controller_` must not be replaced after this point.
  EmailAuthController* c = controller_.get();
  connectGuarded(email_->edit(), &QLineEdit::returnPressed, this, "email edit returnPressed",
                 [this] { primaryAction(); });
  connectGuarded(name_->edit(), &QLineEdit::returnPressed, this, "name edit returnPressed",
                 [this] { primaryAction(); });
  connectGuarded(primary_, &QPushButton::clicked, this, "primary clicked", [this] { primaryAction(); });
  connectGuarded(resend_, &QPushButton::clicked, this, "resend clicked",
                 [this, c] { spawnGuarded(c->resendCode(email_->edit()->text()), "email code resend"); });
  connectGuarded(changeEmail_, &QPushButton::clicked, this, "changeEmail clicked", [this, c] {
    c->editEmail();
    // Focus moves on the next pass of the event loop, once the address field has been shown again.
    // The field is the timer's context object, so the call is dropped if the field is destroyed
    // first.
    QTimer::singleShot(0, email_->edit(), [this] { email_->edit()->setFocus(Qt::OtherFocusReason); });
  });
  connectGuarded(cancel_, &QPushButton::clicked, this, "cancel clicked", [this] { close(false); });
  // `textEdited` fires for user edits only, so the `clear` in `refresh` doesn't come back here and
  // wipe an error. The fourth digit submits the code by itself, as this step has no visible
  // primary button.
  connectGuarded(code_, &QLineEdit::textEdited, this, "code textEdited", [c](const QString& text) {
    c->clearError();
    if (text.size() == EmailAuthController::kCodeLength) spawnGuarded(c->verifyCode(text), "email code verify");
  });
  connectGuarded(c, &EmailAuthController::finished, this, "EmailAuthController finished",
                 [this](bool result) { close(result); });
  // Registered after all widgets exist, because `refresh` touches nearly all of them. The call
  // below draws the initial state, which has produced no change to listen for.
  c->addListener([this] { refresh(); });
  refresh();
}

// Runs before `controller_` and the child widgets are destroyed, so the controller is disposed
// while the widgets its listener uses still exist.
EmailAuthSheet::~EmailAuthSheet() { controller_->dispose(); }

// Picks the request by the controller's current step and reads the input at that moment. The code
// case is reached through the Return key, since the button is hidden there.
void EmailAuthSheet::primaryAction() {
  EmailAuthController* c = controller_.get();
  switch (c->state().step) {
    case EmailAuthStep::email:
      spawnGuarded(c->requestCode(email_->edit()->text()), "email code request");
      break;
    case EmailAuthStep::code:
      spawnGuarded(c->verifyCode(code_->text()), "email code verify");
      break;
    case EmailAuthStep::name:
      spawnGuarded(c->completeName(name_->edit()->text()), "email name");
      break;
  }
}

// Keeps "closed with false" apart from "dismissed": `close(false)` pops with a bool inside
// `std::any`, while an empty optional pops with no value. Without a navigator around the sheet
// nothing happens.
void EmailAuthSheet::close(std::optional<bool> result) {
  auto* nav = Navigator::of(this);
  if (!nav) return;
  if (result) {
    nav->popFrom(this, std::any(*result));
  } else {
    nav->popFrom(this);
  }
}

// Safe to call repeatedly with the same state: plain properties are set again to the same values,
// and the one-time actions depend on differences from the `shown` fields.
void EmailAuthSheet::refresh() {
  const auto& t = emailAuthTexts(russian_);
  const EmailAuthState& s = controller_->state();
  const bool stepChanged = s.step != shownStep_;
  shownStep_ = s.step;
  // A counter instead of a flag needs no resetting by the view: any difference from the last seen
  // value clears the input once, even if several bumps are seen together.
  if (s.codeResets != shownCodeResets_) {
    shownCodeResets_ = s.codeResets;
    code_->clear();
  }
  const bool atEmail = s.step == EmailAuthStep::email;
  const bool atCode = s.step == EmailAuthStep::code;
  const bool atName = s.step == EmailAuthStep::name;
  icon_->setText(atEmail ? QStringLiteral("alternate_email") : atCode ? QStringLiteral("pin") : QStringLiteral("person"));
  title_->setText(atEmail ? t.emailTitle : atCode ? t.codeTitle : t.nameTitle);
  text_->setText(atEmail ? t.emailText : atCode ? t.codeTextBefore + s.sentTo + t.codeTextAfter : t.nameText);
  hint_->setVisible(atCode);
  email_->setVisible(atEmail);
  code_->setVisible(atCode);
  // The primary button is hidden in the code step, so this spinner shows the running request
  // there; in the other steps the button shows it itself.
  codeSpinner_->setVisible(atCode && s.busy);
  name_->setVisible(atName);
  error_->setText(s.error.value_or(QString()));
  error_->setVisible(s.error.has_value());
  email_->setErrorLook(atEmail && s.error.has_value());
  code_->setErrorLook(atCode && s.error.has_value());
  name_->setErrorLook(atName && s.error.has_value());

  primary_->setVisible(!atCode);
  primary_->setContent(atEmail ? t.sendCode : t.continueLabel);
  primary_->setAccessibleName(atEmail ? t.sendCode : t.continueLabel);
  primary_->setBusy(s.busy && !atCode);
  resend_->setVisible(atCode);
  // With 30 seconds left the label reads "Send again in 30s"; at zero it is just "Send again".
  const QString resendText =
      s.resendCountdown > 0 ? t.sendAgainInBefore + QString::number(s.resendCountdown) + t.sendAgainInAfter : t.sendAgain;
  resend_->setText(resendText);
  resend_->setAccessibleName(resendText);
  changeEmail_->setVisible(atCode);
  cancel_->setVisible(atEmail);

  // These catch the edges of `busy`, so focus is moved only when a request starts or ends, not on
  // each countdown tick.
  const bool busyStarted = s.busy && !shownBusy_;
  const bool busyEnded = !s.busy && shownBusy_;
  shownBusy_ = s.busy;
  if (busyStarted && isAncestorOf(QApplication::focusWidget())) {
    // Disabling the focused input would pass the focus out of the sheet, and Escape with it:
    // the sheet itself holds the focus while the request runs.
    setFocus(Qt::OtherFocusReason);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{email_, code_, name_, primary_, changeEmail_, cancel_}) {
    w->setEnabled(!s.busy);
  }
  // Kept out of the loop above because this button must also stay disabled until the countdown is
  // over.
  resend_->setEnabled(!s.busy && s.resendCountdown <= 0);

  if (busyEnded && !stepChanged) {
    // A failed request leaves the user where they were: in the step's input, ready to correct.
    QWidget* focused = QApplication::focusWidget();
    // Focus is taken back only if nobody holds it, the sheet itself holds it or it lies outside
    // the sheet; a user who has moved to another control here is left alone. This has to follow
    // the enabling above, as a disabled widget can't take focus.
    if (focused == nullptr || focused == this || !isAncestorOf(focused)) {
      QWidget* input = atEmail ? static_cast<QWidget*>(email_->edit())
                               : atCode ? static_cast<QWidget*>(code_) : static_cast<QWidget*>(name_->edit());
      input->setFocus(Qt::OtherFocusReason);
    }
  }
  if (stepChanged) {
    // After the next frame, the new step's input takes the focus.
    QWidget* target = atEmail ? static_cast<QWidget*>(email_->edit()) : atCode ? static_cast<QWidget*>(code_)
                                                                               : static_cast<QWidget*>(name_->edit());
    // Filled in only on entering the step, or a later refresh would overwrite what the user typed.
    // The suggestion is selected so that typing replaces it.
    if (atName) {
      name_->edit()->setText(s.suggestedName);
      name_->edit()->selectAll();
    }
    // Deferred because the code step can arrive with `busy` still up, when its input is disabled
    // and would refuse the focus.
    deferGuarded(target, "deferred email auth sheet", [target] { target->setFocus(Qt::OtherFocusReason); });
  }
}

void EmailAuthSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  deferGuarded(email_->edit(), "deferred email auth sheet", [this] {
    // The step is checked again when the deferred call runs, so focus isn't pulled to the address
    // field after the sheet has moved on.
    if (controller_->state().step == EmailAuthStep::email) email_->edit()->setFocus(Qt::OtherFocusReason);
  });
}

// Receives keys the focused child leaves unhandled, and those pressed while the sheet itself holds
// the focus during a request. Return is then dropped by the controller's `busy` check, but Escape
// still dismisses the sheet.
void EmailAuthSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close(std::nullopt);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    primaryAction();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
