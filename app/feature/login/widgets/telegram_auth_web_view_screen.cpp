/*
 * Shows one Telegram sign-in as a page and leaves the sign-in itself to the controller it owns.
 * Clicks and changes of the application state go to the controller; each state change comes back
 * through a listener to refresh(), which derives the visibility of the widgets from the phase, the
 * address and the launch result. The back arrow, Esc, Cancel and the controller's finished signal
 * all meet in close(), which stops the attempt before the page is popped. The session starts from
 * the first show event, not from the constructor.
 */
#include "feature/login/widgets/telegram_auth_web_view_screen.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <any>

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "feature/login/widgets/telegram_auth_texts.h"
#include "widgets/link_copy_panel.h"
#include "widgets/navigator.h"
#include "widgets/web_view/circular_progress.h"

namespace tovrin {

namespace {

constexpr int kAppBarHeight = 56;

// Translates Qt's application state into the names onLifecycleChanged() is given: Active becomes
// "resumed" and Suspended becomes "paused". The switch has no default, so the return after it
// catches a value outside the four listed.
QString lifecycleName(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return QStringLiteral("resumed");
    case Qt::ApplicationInactive:
      return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
      return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
      return QStringLiteral("paused");
  }
  return QStringLiteral("unknown");
}

}  // namespace

TelegramAuthWebViewScreen::TelegramAuthWebViewScreen(TelegramAuthDependencies deps, TelegramAuthIntent intent,
                                                     QWidget* parent)
    : QWidget(parent), russian_(deps.russian) {
  // The language is fixed here for the labels; refresh() later replaces only the status text.
  const auto& t = russian_ ? kTelegramAuthTexts.ru : kTelegramAuthTexts.en;
  setObjectName(QStringLiteral("telegram_auth_screen"));
  // deps is copied rather than moved, because deps.haptics is still read further down for the link
  // panel.
  controller_ = std::make_unique<TelegramAuthController>(deps, intent);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 24);
  auto* appBar = new QWidget(this);
  appBar->setFixedHeight(kAppBarHeight);
  auto* bar = new QHBoxLayout(appBar);
  bar->setContentsMargins(8, 0, 16, 0);
  back_ = new QPushButton(QStringLiteral("arrow_back"), appBar);
  back_->setObjectName(QStringLiteral("telegram_auth_back"));
  back_->setAccessibleName(t.back);
  back_->setToolTip(t.back);
  back_->setFlat(true);
  back_->setCursor(Qt::PointingHandCursor);
  back_->setFixedSize(40, 40);
  back_->setStyleSheet(QStringLiteral("QPushButton { font-family: 'Material Icons'; font-size: 24px; color: white;"
                                      " background: transparent; border: none; border-radius: 20px; padding: 0; }"
                                      "QPushButton:hover, QPushButton:focus { background: rgba(255,255,255,0.08); }"));
  title_ = new QLabel(t.title, appBar);
  title_->setObjectName(QStringLiteral("telegram_auth_title"));
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
  bar->addWidget(back_);
  bar->addWidget(title_, 1);
  layout->addWidget(appBar);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(24, 24, 24, 0);
  body->setSpacing(20);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("telegram_auth_status"));
  status_->setTextFormat(Qt::PlainText);  // may carry the backend's message
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignCenter);
  status_->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 15px;"));
  body->addWidget(status_);
  progress_ = new CircularProgress(this);
  progress_->setObjectName(QStringLiteral("telegram_auth_progress"));
  progress_->setFixedSize(40, 40);
  body->addWidget(progress_, 0, Qt::AlignHCenter);
  errorIcon_ = new QLabel(QStringLiteral("error_outline"), this);
  errorIcon_->setObjectName(QStringLiteral("telegram_auth_error_icon"));
  errorIcon_->setStyleSheet(QStringLiteral("font-family: 'Material Icons'; font-size: 48px; color: #EF4444;"));
  errorIcon_->setAlignment(Qt::AlignCenter);
  body->addWidget(errorIcon_);
  continue_ = new QPushButton(t.continueLabel, this);
  continue_->setObjectName(QStringLiteral("telegram_auth_continue"));
  continue_->setProperty("variant", QStringLiteral("text"));
  continue_->setAccessibleName(t.continueLabel);
  body->addWidget(continue_, 0, Qt::AlignHCenter);
  // A null haptics pointer means no effect, so the page's own noHaptics_ object takes its place
  // where the panel wants a reference.
  linkPanel_ = new LinkCopyPanel(deps.haptics != nullptr ? *deps.haptics : noHaptics_, russian_, this);
  linkPanel_->setObjectName(QStringLiteral("telegram_auth_link"));
  // The status above already says what happened.
  linkPanel_->messageLabel()->hide();
  body->addWidget(linkPanel_);
  layout->addLayout(body);
  layout->addStretch(1);
  cancel_ = new QPushButton(t.cancel, this);
  cancel_->setObjectName(QStringLiteral("telegram_auth_cancel"));
  cancel_->setProperty("variant", QStringLiteral("filled"));
  cancel_->setAccessibleName(t.cancel);
  cancel_->setMinimumHeight(48);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(24, 0, 24, 0);
  bottom->addWidget(cancel_);
  layout->addLayout(bottom);
  // Tab follows the page from top to bottom: back, continue, copy, cancel. Qt passes over hidden
  // widgets, so the one chain serves every phase.
  setTabOrder(back_, continue_);
  setTabOrder(continue_, linkPanel_->copyButton());
  setTabOrder(linkPanel_->copyButton(), cancel_);

  connectGuarded(back_, &QPushButton::clicked, this, "back clicked", [this] { close(std::nullopt); });
  connectGuarded(cancel_, &QPushButton::clicked, this, "cancel clicked", [this] { close(false); });
  connectGuarded(continue_, &QPushButton::clicked, this, "continue clicked",
                 [this] { spawnGuarded(controller_->launchAgain(), "telegram auth launch"); });
  connectGuarded(controller_.get(), &TelegramAuthController::finished, this, "controller finished",
                 [this](bool signedIn) { close(signedIn); });
  connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, this, "qGuiApp applicationStateChanged",
                 [this](Qt::ApplicationState state) { controller_->onLifecycleChanged(lifecycleName(state)); });
  // Registered only after all widgets exist, since refresh() touches nearly all of them. The
  // direct call that follows paints the initial state, for which no change is reported.
  controller_->addListener([this] { refresh(); });
  refresh();
}

// Disposes of the controller while the page's members are still whole; the child widgets that its
// listener reaches through refresh() go later, in the QWidget destructor.
TelegramAuthWebViewScreen::~TelegramAuthWebViewScreen() { controller_->dispose(); }

void TelegramAuthWebViewScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown again after being hidden, but the sign-in must be started only once, so
  // the flag is set before the start is even queued.
  if (started_) return;
  started_ = true;
  // After the first frame; a page closed before then opens no session.
  deferGuarded(this, "deferred telegram auth web view screen",
               [this] { spawnGuarded(controller_->startFlow(), "telegram auth start"); });
}

// Rebuilds the visible page from the whole state instead of from what changed, so it may run at
// any time and in any order of phases. For example, waiting with an address and launchFailed shows
// progress, continue and the link panel; expired leaves the icon, the text and Cancel.
void TelegramAuthWebViewScreen::refresh() {
  const auto& s = controller_->state();
  const bool ended = s.phase == TelegramAuthPhase::failed || s.phase == TelegramAuthPhase::expired;
  status_->setText(controller_->statusText());
  status_->setAccessibleName(status_->text());
  progress_->setVisible(!ended);
  errorIcon_->setVisible(ended);
  continue_->setVisible(!ended && s.authUrl.has_value());
  const bool offerLink = !ended && s.launchFailed && s.authUrl.has_value();
  // State changes can be frequent while polling runs, so the panel gets the address only when it
  // differs from the one it already has.
  if (offerLink && linkPanel_->url() != *s.authUrl) linkPanel_->setUrl(*s.authUrl);
  linkPanel_->setVisible(offerLink);
  cancel_->setVisible(ended);
  // The button that had the focus may just have been hidden. Cancel is made visible first because
  // a hidden widget cannot take the focus, and the check avoids setting it again on later
  // refreshes.
  if (ended && !cancel_->hasFocus()) cancel_->setFocus(Qt::OtherFocusReason);
}

// The result has three forms: true for signed in, false for Cancel, and nullopt for leaving
// without an answer, which pops with no value at all. Outside a Navigator nothing happens, and the
// attempt is not stopped either.
void TelegramAuthWebViewScreen::close(std::optional<bool> result) {
  auto* nav = Navigator::of(this);
  if (!nav) return;
  controller_->stop();
  if (result) {
    nav->popFrom(this, std::any(*result));
  } else {
    nav->popFrom(this);
  }
}

void TelegramAuthWebViewScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close(std::nullopt);
    return;
  }
  // A QPushButton outside a dialog reacts to Space but normally lets Enter through to its parent,
  // so Enter is turned into a click here. The visibility test matters because focusWidget() can
  // still name a button that refresh() has hidden.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TelegramAuthWebViewScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The gradient is built from the current rectangle on each paint, so it runs from corner to
  // corner at any window size.
  QLinearGradient bg(rect().topLeft(), rect().bottomRight());
  bg.setColorAt(0, QColor(0x0B, 0x12, 0x20));
  bg.setColorAt(1, QColor(0x02, 0x06, 0x17));
  p.fillRect(rect(), bg);
}

}  // namespace tovrin
