/*
 * Builds the sheet that offers several ways to link an account, and stands between the user and
 * the controller that runs the sign-ins. Clicks start controller tasks. The controller changes its
 * state, and a listener redraws the buttons, spinner and notice from that state. In the other
 * direction the controller calls back through the presenter interface to open the Telegram page or
 * the e-mail sheet, show a message or close the sheet. Those coroutines use the sheet's own
 * members, so the controller's scope has to end before the sheet's.
 */
#include "feature/login/widgets/social_login_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <any>

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "feature/login/widgets/email_auth_sheet.h"
#include "feature/login/widgets/social_login_texts.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/snack_bar.h"
#include "widgets/web_view/circular_progress.h"

namespace tovrin {

namespace {

constexpr int kButtonRadius = 14;
// Both the drawn icon and the spinner use this size, so one replaces the other in the same square.
constexpr int kIconBox = 20;
constexpr double kDimmedOpacity = 0.55;
// The constructor's style sheet repeats this colour as #38BDF8 and as rgba(56,189,248), so a
// change here has to be made there too.
const QColor kBrand(0x38, 0xBD, 0xF8);

}  // namespace

// The spinner is a child widget placed over the spot where paintEvent draws the icon. It stays
// hidden until setBusy(true).
LinkMethodButton::LinkMethodButton(const QString& label, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), spinner_(new CircularProgress(this)) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(52);
  spinner_->setFixedSize(kIconBox, kIconBox);
  spinner_->hide();
}

// refresh() calls this for every button on each state change, so an unchanged flag returns early.
// The repaint is needed because paintEvent leaves out the icon while busy.
void LinkMethodButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  spinner_->setVisible(busy);
  update();
}

// Uses the same offsets as iconRect in paintEvent: at a height of 52 the top is (52 - 20) / 2 =
// 16. Change both together.
void LinkMethodButton::placeSpinner() { spinner_->move(20, (height() - kIconBox) / 2); }

void LinkMethodButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeSpinner();
}

void LinkMethodButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The opacity in paintEvent depends on isEnabled(), so a change of that flag needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
}

void LinkMethodButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // refresh() disables the busy button along with the others. Testing busy_ here keeps that one at
  // full strength while the rest are dimmed.
  p.setOpacity(isEnabled() || busy_ ? 1.0 : kDimmedOpacity);
  // The half-pixel inset puts the centre of a one-pixel pen on a pixel, so the border is sharp and
  // is not cut off at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kButtonRadius, kButtonRadius);
  // The stops are spread evenly by dividing by size - 1: two colours give 0 and 1, three give 0,
  // 0.5 and 1. A single colour would divide zero by zero, so it falls back to the plain
  // background.
  if (look_.gradient.size() >= 2) {
    QLinearGradient g(box.topLeft(), box.bottomRight());
    for (std::size_t i = 0; i < look_.gradient.size(); ++i) {
      g.setColorAt(double(i) / double(look_.gradient.size() - 1), look_.gradient[i]);
    }
    p.fillPath(shape, g);
  } else {
    p.fillPath(shape, look_.background);
  }
  if (look_.border) {
    p.setPen(QPen(*look_.border, 1));
    p.drawPath(shape);
  }
  if (hasFocus()) {
    p.setPen(QPen(kBrand, 2));
    // The ring lies one pixel inside the box, and its radius shrinks by the same pixel (14 to 13)
    // so that the corners stay parallel.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kButtonRadius - 1, kButtonRadius - 1);
  }
  const QRectF iconRect(20, (height() - kIconBox) / 2.0, kIconBox, kIconBox);
  if (!busy_) {
    QFont iconFont = font();
    if (look_.iconFont) {
      // Material Icons turns a name such as "send" into its symbol through ligatures, so the glyph
      // text is drawn like any other string.
      iconFont.setFamily(QStringLiteral("Material Icons"));
      iconFont.setPixelSize(kIconBox);
    } else {
      iconFont.setPixelSize(18);
      iconFont.setWeight(QFont::Bold);
    }
    p.setFont(iconFont);
    p.setPen(look_.iconColour);
    p.drawText(iconRect, Qt::AlignCenter, look_.iconGlyph);
  }
  QFont labelFont = font();
  labelFont.setPixelSize(15);
  labelFont.setWeight(QFont::DemiBold);
  p.setFont(labelFont);
  p.setPen(look_.foreground);
  // The icon ends at x = 40, so the text starts at 52. For a width of 320 it gets 320 - 40 - 32 =
  // 248 pixels and ends at 300, which leaves a 20-pixel margin like the one on the left.
  const QRectF textRect(iconRect.right() + 12, 0, width() - iconRect.right() - 32, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(labelFont).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

// The opener after a purchase gets its own subtitle and no Telegram. Any other opener gets the
// profile subtitle with Telegram allowed, though the button still depends on the configuration.
LinkAccountSheetArgs LinkAccountSheetArgs::forOpener(LinkAccountOpener opener, bool russian) {
  const auto& t = russian ? kSocialLoginTexts.ru : kSocialLoginTexts.en;
  if (opener == LinkAccountOpener::purchaseSuccess) return {t.linkTitle, t.purchaseSubtitle, false};
  return {t.linkTitle, t.profileSubtitle, true};
}

// What the sheet needs from `deps` is copied in the initialiser list, because the body then moves
// `deps` into the controller. Nothing below that move may read it.
SocialLoginSheet::SocialLoginSheet(SocialLoginDependencies deps, LinkAccountSheetArgs args, Timers& timers,
                                   std::function<QWidget*()> telegramSignIn, QWidget* parent)
    : QWidget(parent),
      auth_(deps.auth),
      timers_(timers),
      russian_(deps.russian),
      telegramSignIn_(std::move(telegramSignIn)) {
  const auto& t = russian_ ? kSocialLoginTexts.ru : kSocialLoginTexts.en;
  setObjectName(QStringLiteral("social_login_sheet"));
  // The presenter is a private base, so the conversion has to happen here, inside a member.
  // std::make_unique could not turn the sheet into a presenter itself.
  SocialLoginPresenter& presenter = *this;
  controller_ = std::make_unique<SocialLoginController>(std::move(deps), presenter, args.allowTelegram);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->addSpacing(36);
  auto* heading = new QVBoxLayout;
  auto* tile = new QLabel(QStringLiteral("person"), this);
  tile->setObjectName(QStringLiteral("link_sheet_icon"));
  tile->setFixedSize(52, 52);
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet(QStringLiteral("font-family: 'Material Icons'; font-size: 28px; color: #38BDF8;"
                                     " background: rgba(56,189,248,0.14); border-radius: 16px;"));
  heading->addWidget(tile, 0, Qt::AlignHCenter);
  auto* title = new QLabel(args.title, this);
  title->setObjectName(QStringLiteral("link_sheet_title"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: 700;"));
  heading->addWidget(title);
  header->addLayout(heading, 1);
  close_ = new SheetCloseButton(t.close, this);
  close_->setObjectName(QStringLiteral("link-sheet-close"));
  header->addWidget(close_, 0, Qt::AlignTop);
  layout->addLayout(header);
  auto* subtitle = new QLabel(args.subtitle, this);
  subtitle->setObjectName(QStringLiteral("link_sheet_subtitle"));
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  subtitle->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 14px;"));
  layout->addWidget(subtitle);
  layout->addSpacing(4);

  loading_ = new CircularProgress(this);
  loading_->setObjectName(QStringLiteral("link_sheet_loading"));
  layout->addWidget(loading_, 0, Qt::AlignHCenter);
  unavailable_ = new QLabel(t.unavailable, this);
  unavailable_->setObjectName(QStringLiteral("link_sheet_unavailable"));
  unavailable_->setAlignment(Qt::AlignCenter);
  unavailable_->setWordWrap(true);
  unavailable_->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 14px;"));
  layout->addWidget(unavailable_);

  const QColor white(Qt::white);
  telegram_ = new LinkMethodButton(
      t.linkTelegram, {.iconGlyph = QStringLiteral("send"), .iconColour = white,
                       .gradient = {QColor(0x0E, 0xA5, 0xE9), kBrand}, .foreground = white}, this);
  telegram_->setObjectName(QStringLiteral("link-telegram"));
  google_ = new LinkMethodButton(t.linkGoogle,
                                 {.iconGlyph = QStringLiteral("G"), .iconFont = false,
                                  .iconColour = QColor(0x42, 0x85, 0xF4), .background = white,
                                  .foreground = QColor(0x0F, 0x17, 0x2A), .border = QColor(0xE2, 0xE8, 0xF0)},
                                 this);
  google_->setObjectName(QStringLiteral("link-google"));
  apple_ = new LinkMethodButton(t.linkApple,
                                {.iconGlyph = QStringLiteral("phone_iphone"), .iconColour = white,
                                 .background = QColor(0x0A, 0x0A, 0x0A), .foreground = white,
                                 .border = QColor(0x3F, 0x3F, 0x46)},
                                this);
  apple_->setObjectName(QStringLiteral("link-apple"));
  email_ = new LinkMethodButton(t.linkEmail,
                                {.iconGlyph = QStringLiteral("mail"), .iconColour = white,
                                 .background = QColor(0x1E, 0x29, 0x3B), .foreground = white,
                                 .border = QColor(0x47, 0x55, 0x69)},
                                this);
  email_->setObjectName(QStringLiteral("link-email"));
  // All four buttons are placed in the layout once. Later changes are made by refresh(), which
  // shows or hides them without rebuilding anything.
  for (auto* b : {telegram_, google_, apple_, email_}) layout->addWidget(b);
  // Apple is missing from the tab chain and from the click handlers below: showApple() returns
  // false, so its button stays hidden.
  setTabOrder(close_, telegram_);
  setTabOrder(telegram_, google_);
  setTabOrder(google_, email_);

  auto* controller = controller_.get();
  connectGuarded(close_, &QAbstractButton::clicked, this, "close clicked",
                 [controller] { controller->closeRequested(); });
  connectGuarded(telegram_, &QAbstractButton::clicked, this, "telegram clicked",
                 [controller] { spawnGuarded(controller->startTelegram(), "link account telegram"); });
  connectGuarded(google_, &QAbstractButton::clicked, this, "google clicked",
                 [controller] { spawnGuarded(controller->startGoogle(), "link account google"); });
  connectGuarded(email_, &QAbstractButton::clicked, this, "email clicked",
                 [controller] { spawnGuarded(controller->startEmail(), "link account email"); });
  // The direct call after this sets the first appearance: with no configuration loaded, the
  // spinner is visible and the notice and four buttons are hidden.
  controller_->addListener([this] { refresh(); });
  refresh();
  // Reading the cache is quick and local; the sheet shows its spinner until it is done.
  loadStarted_ = true;
  deferGuarded(this, "deferred social login sheet",
               [controller] { spawnGuarded(controller->loadConfig(), "link account config"); });
}

// The order has to be spelled out here. Left to member destruction, lifetime_ would go before
// controller_, the reverse of what the coroutines need.
SocialLoginSheet::~SocialLoginSheet() {
  // The controller's coroutines reach into this sheet (its presenter): end them first, then
  // the pages this sheet opened for them.
  controller_->lifetimeScope().end();
  lifetime_.end();
  controller_->dispose();
}

Navigator* SocialLoginSheet::navigator() const { return Navigator::of(this); }

// Derives the whole appearance from the controller's state, so it can run at any time and as often
// as needed. Before the configuration is loaded there is just the spinner; afterwards there are
// the permitted buttons, or the notice if there are none.
void SocialLoginSheet::refresh() {
  const auto& s = controller_->state();
  loading_->setVisible(!s.configLoaded);
  unavailable_->setVisible(s.configLoaded && !controller_->anyMethodShown());
  const bool busy = s.busy();
  // Each row pairs a button with two flags: whether its method is offered, and whether that method
  // is running.
  const std::pair<LinkMethodButton*, std::pair<bool, bool>> rows[] = {
      {telegram_, {controller_->showTelegram(), s.telegramBusy}},
      {google_, {controller_->showGoogle(), s.googleBusy}},
      {apple_, {controller_->showApple(), s.appleBusy}},
      {email_, {controller_->showEmail(), s.emailBusy}},
  };
  for (const auto& [button, flags] : rows) {
    button->setVisible(s.configLoaded && flags.first);
    button->setBusy(flags.second);
    // One running method blocks all of them. With Google busy, its button shows the spinner and
    // the others are dimmed and take no clicks.
    button->setEnabled(!busy);
  }
}

void SocialLoginSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Until the focus moves, Enter therefore acts on the close button through keyPressEvent.
  close_->setFocus(Qt::OtherFocusReason);
}

// Escape takes the same path as the close button, so it follows the same rule about being idle.
// Enter clicks the focused button; with no button focused, or a disabled one, the key goes on to
// the base class.
void SocialLoginSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    controller_->closeRequested();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The cast goes to QAbstractButton because LinkMethodButton has no Q_OBJECT of its own and
    // cannot be a qobject_cast target.
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// No navigator, no page builder, or a page closed without a value all count as not signed in.
ScopedTask<bool> SocialLoginSheet::pushTelegramSignIn() {
  Navigator* nav = navigator();
  if (!nav || !telegramSignIn_) co_return false;
  const auto result = co_await nav->push<bool>(telegramSignIn_());
  co_return result.value_or(false);
}

// The pair keeps two facts apart: what the e-mail sheet returned, and whether a sign-in went
// through. They can differ: a sheet dismissed during a successful check gives {nullopt, true}.
ScopedTask<std::pair<std::optional<bool>, bool>> SocialLoginSheet::showEmailSheet() {
  Navigator* nav = navigator();
  if (!nav) co_return std::pair<std::optional<bool>, bool>{std::nullopt, false};
  // Outlive both sheets: the e-mail sheet's callbacks only write into them.
  auto authenticated = std::make_shared<bool>(false);
  auto verification = std::make_shared<std::optional<Future<bool>>>();
  auto* sheet = new EmailAuthSheet(
      russian_, auth_, timers_, [authenticated] { *authenticated = true; },
      [verification](Future<bool> accepted) { *verification = std::move(accepted); });
  const auto result = co_await nav->showCustomBottomSheet<bool>(sheet);
  bool signedIn = *authenticated;
  // Dismissed while the code was being checked: an accepted code linked the account all the same.
  if (!result.value_or(false) && !signedIn && *verification) signedIn = co_await **verification;
  co_return std::pair<std::optional<bool>, bool>{result, signedIn};
}

// Without a navigator the message is dropped.
void SocialLoginSheet::showInfoSnackBar(const QString& text) {
  if (auto* nav = navigator()) nav->messenger().showInfoSnackBar(text);
}

void SocialLoginSheet::close(bool linked) {
  // The result travels as a std::any holding a bool, so whoever reads it back has to ask for
  // exactly that type.
  if (auto* nav = navigator()) nav->popFrom(this, std::any(linked));
}

}  // namespace tovrin
