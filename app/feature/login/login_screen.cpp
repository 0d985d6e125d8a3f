/*
 * Draws and runs the sign-in page: a column of buttons under an animated logo, over a cached
 * backdrop. A click starts a controller coroutine. The controller calls back through the private
 * LoginPresenter methods, which open sheets or pages with the navigator and turn their results
 * into plain answers. State flows one way: the controller and the locale notify, and refresh()
 * rewrites the widgets from state and inputs. The constructor must build the widgets before it
 * registers those listeners, and the destructor must end the controller's coroutines while the
 * widgets still exist.
 */
#include "feature/login/login_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <any>
#include <cmath>

#include "common/animation/animation_controller.h"
#include "common/animation/curves.h"
#include "common/animation/motion.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/dark_theme.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/strip_painting.h"
#include "widgets/ui_context.h"
#include "feature/login/login_texts.h"
#include "feature/login/widgets/email_auth_sheet.h"
#include "feature/login/widgets/guest_display_name_sheet.h"
#include "feature/login/widgets/login_legal_consent_sheet.h"
#include "widgets/web_view/circular_progress.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// One lap of the hero's driver is a pulse out and back, 1 s each way.
constexpr auto kHeroLap = 2s;
// The scale runs from 0.94 to 0.94 + 0.12 = 1.06. With steps of 0.005 that is step 0 to step 24,
// so at most 25 logo pixmaps are kept for one pixel ratio.
constexpr double kPulseMin = 0.94;
constexpr double kPulseSpan = 0.12;
// The pulse is drawn in steps of this much scale: under a third of a pixel at the logo's rim.
constexpr double kPulseStep = 0.005;
// Half the hero's 200-pixel side, so the glow's square just fills the widget.
constexpr double kHaloRadius = 100;
constexpr double kShieldReach = 70;  // the logo's farthest ink from its centre at scale 1
constexpr int kButtonHeight = 52;
constexpr int kSocialSpacing = 12;
constexpr int kBigSpinner = 20;
constexpr int kSmallSpinner = 18;

// Returns a reference into a constant that lives as long as the program, so a coroutine may hold
// it across a suspension. It does not follow a later locale change: call it again for that.
const LoginTexts& texts(bool russian) { return russian ? kLoginTexts.ru : kLoginTexts.en; }

// A missing text, an empty one and one of spaces alone all give the fallback. Otherwise the
// trimmed text is returned, not the original.
QString nonEmptyTrimmed(const std::optional<QString>& text, const QString& fallback) {
  const QString trimmed = text.value_or(QString()).trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

// The out-and-back of one lap, eased.
double wave(double lap) {
  // Folds the lap into a triangle: 0.25 gives 0.5, 0.5 gives the peak of 1, and 0.75 gives 2 - 1.5
  // = 0.5 again. Both ends of the lap give 0, so the repeat has no jump.
  const double t = lap < 0.5 ? lap * 2 : 2 - lap * 2;
  return curves::easeInOut(t);
}

// Shows or hides a part of the screen. A part that was never hidden already shows with the screen:
// showing it again while the screen is being built would polish it and lay it out at a size it
// never has, before the screen is placed and laid out for real.
void setShown(QWidget* part, bool shown) {
  // isVisibleTo() asks whether the part would show if its parent did, so the test also works while
  // the whole screen is still hidden. isVisible() would be false for every part then.
  if (part->isVisibleTo(part->parentWidget()) == shown) return;
  part->setVisible(shown);
}

}  // namespace

// The driver is a child of this widget and starts its endless repeat here. Each tick compares the
// step and glow level it would draw with those last painted, and asks for a repaint only when one
// differs. The painted values start at -1, which neither computed value can equal, so the first
// tick does not count as already drawn.
LoginHero::LoginHero(const UiContext& ui, QWidget* parent)
    : QWidget(parent), driver_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  setObjectName(QStringLiteral("login_hero"));
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  driver_->setFrameInterval(motion::kSoftFrameInterval);
  connectGuarded(driver_, &AnimationController::valueChanged, this, "driver valueChanged", [this] {
    // Near the turns the pulse hardly moves: those frames are not drawn.
    if (pulseStep() != paintedStep_ || glowLevel() != paintedGlow_) update();
  });
  // The repeat starts after the handler is connected and the frame interval is set, so both apply
  // from the first tick.
  driver_->repeat(std::chrono::duration_cast<std::chrono::microseconds>(kHeroLap));
}

// Computed from the driver on each call, not stored, so pulse() and glow() read in the same tick
// belong to the same moment of the lap.
double LoginHero::pulse() const { return kPulseMin + kPulseSpan * wave(driver_->value()); }
double LoginHero::glow() const { return 0.5 + 0.5 * wave(driver_->value()); }

// Rounds to the nearest step, so scales close together share one pixmap: 0.9720 and 0.9722 both
// give step 6. shieldAt() turns the step back into a scale with the same two constants.
int LoginHero::pulseStep() const { return static_cast<int>(std::lround((pulse() - kPulseMin) / kPulseStep)); }

// The glow's opacity in the 8-bit steps a screen shows.
int LoginHero::glowLevel() const { return static_cast<int>(std::lround((0.15 + 0.15 * glow()) * 255)); }

// Holds one pixmap, since the glow changes only in opacity and that is applied when it is drawn.
// It is drawn anew when the pixel ratio changes, as when the window moves to another display.
const QPixmap& LoginHero::halo() {
  const qreal dpr = devicePixelRatioF();
  if (!halo_.isNull() && halo_.devicePixelRatio() == dpr) return halo_;
  ++pixmapRenders_;
  const int side = static_cast<int>(2 * kHaloRadius);
  // The pixmap is sized in device pixels and then told its ratio, so the painter below still works
  // in logical units. At a ratio of 1.5 the side of 200 becomes 300 device pixels.
  halo_ = QPixmap(QSize(side, side) * dpr);
  halo_.setDevicePixelRatio(dpr);
  halo_.fill(Qt::transparent);
  QPainter p(&halo_);
  // The brand colour fading out over the blur, at full strength: drawn with the glow's opacity.
  // The gradient is transparent from its rim outwards, so filling the square draws the disc; a
  // square fills one span a row and, in strips, stays on the GUI thread.
  QColor brand(0x38, 0xBD, 0xF8);
  const QPointF c(kHaloRadius, kHaloRadius);
  QRadialGradient g(c, kHaloRadius);
  // Full colour out to 55 of the 100 pixels, then a fade to the rim. Both stops have the same red,
  // green and blue and differ only in alpha, so the fade does not shift in hue.
  g.setColorAt(0.55, brand);
  brand.setAlphaF(0);
  g.setColorAt(1.0, brand);
  paintInStrips(p, QRect(0, 0, side, side), kPaintStripRows, [&] { p.fillRect(QRect(0, 0, side, side), g); });
  return halo_;
}

// The logo: a shield on the brand gradient with a check mark, at one step of the pulse.
const QPixmap& LoginHero::shieldAt(int step) {
  const qreal dpr = devicePixelRatioF();
  QPixmap& pm = shields_[step];
  if (!pm.isNull() && pm.devicePixelRatio() == dpr) return pm;
  ++pixmapRenders_;
  const double scale = kPulseMin + step * kPulseStep;
  // The half side is rounded up before doubling, so the side is even and the centre falls on a
  // whole logical pixel. Step 0 gives 70 * 0.94 = 65.8, so 66 and a side of 132; step 24 gives
  // 74.2, so 75 and a side of 150.
  const int side = 2 * static_cast<int>(std::ceil(kShieldReach * scale));
  pm = QPixmap(QSize(side, side) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The shape is drawn around (0, 0), so the origin moves to the centre first and the scale then
  // grows the logo evenly about it. In the other order the offset would be scaled too and the logo
  // would drift as it pulses.
  p.translate(side / 2.0, side / 2.0);
  p.scale(scale, scale);
  const QRectF box(-80, -80, 160, 160);
  QPainterPath shield;
  shield.moveTo(0, -62);
  shield.lineTo(52, -40);
  shield.cubicTo(52, 10, 30, 45, 0, 64);
  shield.cubicTo(-30, 45, -52, 10, -52, -40);
  shield.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(DarkTheme::linearGradient(box));
  p.drawPath(shield);
  QPen check(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(check);
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(-20, 2);
  tick.lineTo(-4, 18);
  tick.lineTo(24, -14);
  p.drawPath(tick);
  return pm;
}

void LoginHero::setBackdrop(BackdropPainter paintBehind) {
  paintBehind_ = std::move(paintBehind);
  // The opaque attribute promises Qt that each exposed pixel gets painted, so it is set only while
  // there is a painter to cover them. An empty function turns it off and the parent shows through
  // again.
  setAttribute(Qt::WA_OpaquePaintEvent, static_cast<bool>(paintBehind_));
  update();
}

void LoginHero::paintEvent(QPaintEvent* event) {
  // Recorded at the paint and not at the tick, so ticks that come before Qt repaints are compared
  // with what is really on the screen. The drawing below uses these stored values, which keeps the
  // two in agreement.
  paintedStep_ = pulseStep();
  paintedGlow_ = glowLevel();
  QPainter p(this);
  // Must come first: it covers the previous frame, and the glow and logo are blended over it.
  if (paintBehind_) paintBehind_(p, event->region());
  const QPointF c = rect().center();
  p.setOpacity(paintedGlow_ / 255.0);
  p.drawPixmap(c - QPointF(kHaloRadius, kHaloRadius), halo());
  // Back to full opacity, or the shield would be drawn as faint as the glow.
  p.setOpacity(1.0);
  // The pixmap's size changes with its step, so the offset is taken from its logical size and the
  // logo stays centred throughout the pulse.
  const QPixmap& shield = shieldAt(paintedStep_);
  const QSizeF size = shield.deviceIndependentSize();
  p.drawPixmap(c - QPointF(size.width() / 2, size.height() / 2), shield);
}

void LoginHero::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Drawn again on the next show; nothing is kept for a hidden page.
  shields_.clear();
}

LoginScreen::LoginScreen(const UiContext& ui, Navigator& navigator, const LocalizationScope& localization,
                         LoginDependencies deps, LoginScreenRoutes routes, LoginInputs inputs, QWidget* parent)
    : QWidget(parent),
      backdrop_(&LoginScreen::paintBackdrop),
      ui_(ui),
      navigator_(navigator),
      localization_(localization),
      auth_(deps.auth),
      launcher_(deps.launcher),
      timers_(deps.timers),
      routes_(std::move(routes)) {
  // From here the order matters. deps, routes and inputs are moved from, so the references out of
  // deps are taken in the initializer list, before deps goes to the controller.
  setObjectName(QStringLiteral("login_screen"));
  // The page will fill the navigator on show: its backdrop is painted meanwhile, beside the build.
  if (navigator.isVisible()) backdrop_.prepare(navigator.size(), navigator.devicePixelRatioF());
  // The cast is written here because LoginPresenter is a private base: only this class may convert
  // itself to it, and std::make_unique could not. The controller gets the presenter before any
  // widget exists.
  controller_ = std::make_unique<LoginController>(std::move(deps), static_cast<LoginPresenter&>(*this), std::move(inputs));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("login_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Clears the backgrounds of the viewport and the body, so the backdrop painted by this widget
  // shows through the scroll area.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  // Built without a parent; scroll->setWidget() below takes ownership of it. As the scroll area
  // resizes its widget, the body follows the window and scrolls only when the column does not fit.
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("login_body"));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(24, 18, 24, 18);
  layout->setSpacing(14);
  scroll->setWidget(body);

  hero_ = new LoginHero(ui, body);
  // The hero repaints many times a second. Painting its own piece of the cached backdrop spares a
  // repaint of the body, the scroll area and this screen beneath it.
  hero_->setBackdrop([this](QPainter& p, const QRegion& exposed) { backdrop_.drawBehind(p, *this, *hero_, exposed); });
  // This stretch and the one before the version label share the spare height equally. The column
  // floats between them and the version stays at the bottom.
  layout->addStretch(1);
  layout->addWidget(hero_, 0, Qt::AlignHCenter);

  title_ = new QLabel(body);
  title_->setObjectName(QStringLiteral("login_title"));
  // The title and subtitle may come from the remote configuration: shown as the words they are.
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: 700;"));
  subtitle_ = new QLabel(body);
  subtitle_->setObjectName(QStringLiteral("login_subtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setWordWrap(true);
  subtitle_->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 15px;"));
  referralBanner_ = new QLabel(body);
  referralBanner_->setObjectName(QStringLiteral("login_referral_banner"));
  referralBanner_->setWordWrap(true);
  referralBanner_->setStyleSheet(QStringLiteral(
      "color: white; font-size: 14px; padding: 12px; border-radius: 14px; background: rgba(56,189,248,0.16);"
      " border: 1px solid rgba(56,189,248,0.5);"));
  unreachable_ = new QWidget(body);
  unreachable_->setObjectName(QStringLiteral("login_service_unreachable"));
  unreachable_->setAttribute(Qt::WA_StyledBackground);
  unreachable_->setStyleSheet(QStringLiteral(
      "#login_service_unreachable { border-radius: 14px; background: rgba(245,158,11,0.12);"
      " border: 1px solid rgba(245,158,11,0.5); }"));
  auto* unreachableColumn = new QVBoxLayout(unreachable_);
  unreachableColumn->setContentsMargins(14, 12, 14, 12);
  unreachableColumn->setSpacing(10);
  unreachableText_ = new QLabel(unreachable_);
  unreachableText_->setObjectName(QStringLiteral("login_service_unreachable_text"));
  unreachableText_->setWordWrap(true);
  unreachableText_->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent; border: none;"));
  retry_ = new LoginActionButton(kSmallSpinner, unreachable_);
  retry_->setObjectName(QStringLiteral("login_retry_configuration"));
  retry_->setProperty("variant", QStringLiteral("outlined"));
  retry_->setMinimumHeight(40);
  unreachableColumn->addWidget(unreachableText_);
  unreachableColumn->addWidget(retry_);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  layout->addWidget(unreachable_);
  layout->addWidget(referralBanner_);
  layout->addSpacing(8);

  socialRow_ = new QWidget(body);
  socialRow_->setObjectName(QStringLiteral("login_social_row"));
  auto* row = new QHBoxLayout(socialRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSocialSpacing);
  google_ = new LoginActionButton(kBigSpinner, socialRow_);
  google_->setObjectName(QStringLiteral("login_google_button"));
  google_->setProperty("variant", QStringLiteral("elevated"));
  google_->setContent(QStringLiteral("G"));
  google_->setStyleSheet(QStringLiteral(
      "QPushButton { background: white; color: #4285F4; font-size: 20px; font-weight: 700; border-radius: 14px; }"
      "QPushButton:disabled { background: #334155; color: #64748B; }"));
  telegram_ = new LoginActionButton(kBigSpinner, socialRow_);
  telegram_->setObjectName(QStringLiteral("login_telegram_button"));
  telegram_->setContent(QStringLiteral("send"));
  telegram_->setStyleSheet(QStringLiteral(
      "QPushButton { font-family: 'Material Icons'; font-size: 22px; color: white; border-radius: 14px;"
      " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0EA5E9, stop:1 #38BDF8); }"
      "QPushButton:disabled { background: #334155; color: #64748B; }"));
  for (auto* b : {google_, telegram_}) {
    b->setMinimumHeight(kButtonHeight);
    row->addWidget(b, 1);
  }
  layout->addWidget(socialRow_);

  divider_ = new QWidget(body);
  divider_->setObjectName(QStringLiteral("login_methods_divider"));
  auto* dividerRow = new QHBoxLayout(divider_);
  dividerRow->setContentsMargins(0, 0, 0, 0);
  // A layout needs a separate widget for each place, so this makes a new line on each call, one
  // for each side of the word.
  auto rule = [this] {
    auto* line = new QFrame(divider_);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #334155;"));
    return line;
  };
  dividerText_ = new QLabel(divider_);
  dividerText_->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 13px;"));
  dividerRow->addWidget(rule(), 1);
  dividerRow->addWidget(dividerText_);
  dividerRow->addWidget(rule(), 1);
  layout->addWidget(divider_);

  email_ = new LoginActionButton(kBigSpinner, body);
  email_->setObjectName(QStringLiteral("login_email_button"));
  email_->setMinimumHeight(kButtonHeight);
  email_->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; font-size: 16px; font-weight: 600; border-radius: 14px;"
      " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0D9488, stop:1 #14B8A6); }"
      "QPushButton:disabled { background: #334155; color: #64748B; }"));
  layout->addWidget(email_);

  qr_ = new LoginActionButton(kSmallSpinner, body);
  qr_->setObjectName(QStringLiteral("login_qr_button"));
  qr_->setProperty("variant", QStringLiteral("outlined"));
  qr_->setMinimumHeight(kButtonHeight);
  layout->addWidget(qr_);

  guest_ = new LoginActionButton(kSmallSpinner, body);
  guest_->setObjectName(QStringLiteral("login_guest_link"));
  guest_->setFlat(true);
  guest_->setMinimumHeight(36);
  guest_->setStyleSheet(QStringLiteral(
      "QPushButton { color: #38BDF8; text-decoration: underline; font-size: 15px; background: transparent; border: none; }"
      "QPushButton:disabled { color: #64748B; }"));
  layout->addWidget(guest_, 0, Qt::AlignHCenter);

  version_ = new QLabel(body);
  version_->setObjectName(QStringLiteral("login_version"));
  version_->setAlignment(Qt::AlignCenter);
  version_->setStyleSheet(QStringLiteral("color: #64748B; font-size: 12px;"));
  layout->addStretch(1);
  layout->addWidget(version_);

  // Chains the buttons in the order they stand on the page. Qt passes over hidden or disabled
  // ones, so the chain needs no change when refresh() hides a road.
  setTabOrder(retry_, google_);
  setTabOrder(google_, telegram_);
  setTabOrder(telegram_, email_);
  setTabOrder(email_, qr_);
  setTabOrder(qr_, guest_);

  // The click handlers keep this plain pointer, which is sound because controller_ is set once in
  // this constructor and never replaced. Each click starts its coroutine detached, and the name
  // passed along tells the roads apart.
  LoginController* c = controller_.get();
  connectGuarded(google_, &QPushButton::clicked, this, "google clicked",
                 [c] { spawnGuarded(c->startGoogleFlow(), "login google road"); });
  connectGuarded(telegram_, &QPushButton::clicked, this, "telegram clicked",
                 [c] { spawnGuarded(c->startTelegramFlow(), "login telegram road"); });
  connectGuarded(email_, &QPushButton::clicked, this, "email clicked",
                 [c] { spawnGuarded(c->startEmailFlow(), "login email road"); });
  connectGuarded(qr_, &QPushButton::clicked, this, "qr clicked",
                 [c] { spawnGuarded(c->loginViaQrFlow(), "login qr road"); });
  connectGuarded(guest_, &QPushButton::clicked, this, "guest clicked",
                 [c] { spawnGuarded(c->continueAsGuest(), "login guest road"); });
  connectGuarded(retry_, &QPushButton::clicked, this, "retry clicked",
                 [c] { spawnGuarded(c->retryConfiguration(), "login configuration retry"); });
  // Registered after the last widget is built, since refresh() touches nearly all of them. The
  // direct call below fills in the first texts and visibility, which no notification has done yet.
  controller_->addListener([this] { refresh(); });
  connectGuarded(&localization_, &LocalizationScope::localeChanged, this, "localization localeChanged",
                 [this] { refresh(); });
  refresh();
}

// The order cannot be left to the members. lifetime_ is declared last, so by itself it would end
// before controller_ is destroyed, while the controller's coroutines could still be waiting on
// this screen's tasks. The body therefore ends the controller's scope first, and everything both
// sides use is still alive.
LoginScreen::~LoginScreen() {
  // The controller's coroutines reach into this screen (its presenter): end them first, then
  // the sheets and pages this screen opened for them.
  controller_->lifetimeScope().end();
  lifetime_.end();
  controller_->dispose();
}

bool LoginScreen::isRussian() const { return localization_.localizations().isRussian(); }

// Rewrites the whole page from the controller's state and inputs and the current language. It
// keeps no record of what changed, so it may be called at any time and any number of times with
// the same result.
void LoginScreen::refresh() {
  const auto& t = texts(isRussian());
  const LoginState& s = controller_->state();
  const LoginInputs& in = controller_->inputs();
  title_->setText(nonEmptyTrimmed(in.loginTitle, t.defaultTitle));
  subtitle_->setText(nonEmptyTrimmed(in.loginSubtitle, t.defaultSubtitle));
  setShown(unreachable_, in.serviceUnreachable);
  unreachableText_->setText(t.serviceUnreachable);
  retry_->setContent(t.tryAgain);
  retry_->setAccessibleName(t.tryAgain);
  retry_->setBusy(s.configurationRetrying);
  // Off during its own retry and during any sign-in, so new configuration is not requested from
  // here in the middle of a sign-in.
  retry_->setEnabled(!s.configurationRetrying && !s.anyBusy());
  referralBanner_->setText(t.referralBanner);
  setShown(referralBanner_, s.pendingReferralCode.has_value());
  setShown(google_, in.googleLoginEnabled);
  setShown(telegram_, in.telegramLoginEnabled);
  // The row and the divider go together: with both social roads off, neither the empty row nor the
  // divider takes up space. With one on, its button gets the full width of the row. The QR and
  // guest buttons are not switched here, so they remain as ways in.
  const bool social = in.googleLoginEnabled || in.telegramLoginEnabled;
  setShown(socialRow_, social);
  setShown(divider_, social);
  dividerText_->setText(t.methodsDivider);
  setShown(email_, in.emailLoginEnabled);
  google_->setToolTip(t.continueWithGoogle);
  google_->setAccessibleName(t.continueWithGoogle);
  telegram_->setToolTip(t.continueWithTelegram);
  telegram_->setAccessibleName(t.continueWithTelegram);
  email_->setContent(QStringLiteral("@  ") + t.continueWithEmail);
  email_->setAccessibleName(t.continueWithEmail);
  qr_->setContent(t.signInWithQr);
  qr_->setAccessibleName(t.signInWithQr);
  guest_->setContent(t.continueAsGuest);
  guest_->setAccessibleName(t.continueAsGuest);
  version_->setText(QStringLiteral("v") + s.appVersionLabel);
  setShown(version_, !s.appVersionLabel.isEmpty());

  const bool busy = s.anyBusy();
  const std::pair<LoginActionButton*, bool> buttons[] = {
      {google_, s.googleBusy}, {telegram_, s.telegramBusy}, {email_, s.emailBusy}, {qr_, s.qrBusy}, {guest_, s.guestBusy}};
  // The spinner follows each button's own flag, while enabling follows the shared one. While one
  // road is busy all five buttons are off, the spinning one included, so a second road cannot be
  // started by a click.
  for (auto [button, own] : buttons) {
    button->setBusy(own);
    button->setEnabled(!busy);
  }
}

void LoginScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown more than once, for example after being hidden. The flag is set before the
  // call is deferred, so start() is scheduled once in the life of the screen.
  if (startScheduled_) return;
  startScheduled_ = true;
  // After the first frame.
  deferGuarded(this, "deferred login screen", [this] { spawnGuarded(controller_->start(), "login start-up"); });
}

void LoginScreen::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  backdrop_.draw(p, *this, event->region());
}

// The dark gradient with two soft accent bubbles.
void LoginScreen::paintBackdrop(QPainter& p, QSize size) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRect area(QPoint(), size);
  QLinearGradient bg(area.topLeft(), area.bottomRight());
  bg.setColorAt(0, QColor(0x0B, 0x12, 0x20));
  bg.setColorAt(1, QColor(0x02, 0x06, 0x17));
  p.fillRect(area, bg);
  // Takes the colour by value because it changes its alpha: 0.22 at the centre, 0 at the rim.
  // Centres are fractions of the size but radii are fixed, so at 400 by 800 the first bubble sits
  // at (40, 96) with radius 180.
  auto bubble = [&p](QPointF centre, double radius, QColor colour) {
    QRadialGradient g(centre, radius);
    colour.setAlphaF(0.22);
    g.setColorAt(0, colour);
    colour.setAlphaF(0);
    g.setColorAt(1, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
  };
  bubble(QPointF(size.width() * 0.1, size.height() * 0.12), 180, QColor(0x38, 0xBD, 0xF8));
  bubble(QPointF(size.width() * 0.95, size.height() * 0.8), 220, QColor(0x0E, 0xA5, 0xE9));
}

void LoginScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Outside a dialog a QPushButton answers to Space but lets Enter pass to its parent, so Enter
    // arrives here and is turned into a click on the focused button. With no usable button in
    // focus the event goes on to the base class.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled() && button->isVisible()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// The sheet can be neither dragged away nor dismissed from outside, so it asks for an explicit
// answer. If it still closes without one, the empty result counts as a refusal.
ScopedTask<bool> LoginScreen::presentLegalConsent(LoginLegalDocuments documents) {
  auto* sheet = new LoginLegalConsentSheet(isRussian(), std::move(documents), launcher_);
  const auto result = co_await navigator_.showCustomBottomSheet<bool>(
      sheet, SheetOptions{.enableDrag = false, .isDismissible = false, .showDragHandle = false});
  co_return result.value_or(false);
}

// Unlike the consent, an empty result is passed on as it is, so the caller can tell a sheet closed
// without an answer from a name that was given.
ScopedTask<std::optional<QString>> LoginScreen::promptGuestName(QString initialName) {
  auto* sheet = new GuestDisplayNameSheet(isRussian(), initialName);
  co_return co_await navigator_.showCustomBottomSheet<QString>(sheet);
}

ScopedTask<std::optional<SoftUpdateAnswer>> LoginScreen::promptSoftUpdate(QString version) {
  const auto& t = texts(isRussian());
  auto* text = new QLabel(t.updateTextBefore + version + t.updateTextAfter);
  text->setObjectName(QStringLiteral("soft_update_text"));
  text->setTextFormat(Qt::PlainText);  // the version is the remote configuration's
  text->setWordWrap(true);
  CustomAlertDialog::Params params;
  params.title = t.updateTitle;
  params.content = text;
  // The buttons may be clicked long after this line has run, so the builder holds a guarded
  // pointer that turns null if the navigator is destroyed. It also copies the texts instead of
  // keeping a reference to them.
  QPointer<Navigator> nav(&navigator_);
  params.actionsBuilder = [t, nav](int) {
    auto* later = new QPushButton(t.updateLater);
    later->setObjectName(QStringLiteral("soft_update_later"));
    later->setProperty("variant", QStringLiteral("text"));
    later->setAccessibleName(t.updateLater);
    auto* update = new QPushButton(t.updateNow);
    update->setObjectName(QStringLiteral("soft_update_update"));
    update->setProperty("variant", QStringLiteral("filled"));
    update->setAccessibleName(t.updateNow);
    // The button is its own connection context, so the handler goes away with it and the captured
    // pointer cannot dangle. The std::any holds exactly SoftUpdateAnswer, the type awaited below;
    // another type, even a convertible one, would not be read back from it.
    connectGuarded(later, &QPushButton::clicked, later, "later clicked", [nav, later] {
      if (nav) nav->popFrom(later, std::any(SoftUpdateAnswer::later));
    });
    connectGuarded(update, &QPushButton::clicked, update, "update clicked", [nav, update] {
      if (nav) nav->popFrom(update, std::any(SoftUpdateAnswer::update));
    });
    return QList<QWidget*>{later, update};
  };
  auto* dialog = new CustomAlertDialog(ui_, std::move(params));
  dialog->setObjectName(QStringLiteral("soft_update_dialog"));
  co_return co_await navigator_.showCustomBottomSheet<SoftUpdateAnswer>(
      dialog, SheetOptions{.enableDrag = false, .isDismissible = false, .showDragHandle = true});
}

ScopedTask<EmailSheetOutcome> LoginScreen::showEmailSheet() {
  // Outlive the sheet and this screen: the sheet's callbacks only write into them.
  auto authenticated = std::make_shared<bool>(false);
  auto verification = std::make_shared<std::optional<Future<bool>>>();
  auto* sheet = new EmailAuthSheet(
      isRussian(), auth_, timers_, [authenticated] { *authenticated = true; },
      [verification](Future<bool> accepted) { *verification = std::move(accepted); });
  const auto result = co_await navigator_.showCustomBottomSheet<bool>(sheet);
  // Three separate facts: how the sheet closed, whether a sign-in was reported while it was open,
  // and the verification still under way, if any. A user who signs in and then swipes the sheet
  // away gives an empty result but a true flag.
  co_return EmailSheetOutcome{result, *authenticated, *verification};
}

ScopedTask<bool> LoginScreen::pushTelegramSignIn() {
  // An unset route gives the same answer as a page closed without signing in, so the caller needs
  // no separate case. The QR road below works the same way.
  if (!routes_.telegramSignIn) co_return false;
  const auto result = co_await navigator_.push<bool>(routes_.telegramSignIn());
  co_return result.value_or(false);
}

ScopedTask<bool> LoginScreen::pushQrPairing() {
  if (!routes_.qrPairing) co_return false;
  const auto result = co_await navigator_.push<bool>(routes_.qrPairing());
  co_return result.value_or(false);
}

void LoginScreen::showErrorSnackBar(const QString& text) {
  auto& messenger = navigator_.messenger();
  // The current bar is taken down first, so a new error is seen at once and does not wait behind
  // an older one.
  messenger.hideCurrentSnackBar();
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setObjectName(QStringLiteral("login_snack_text"));
  messenger.showSnackBar(new CustomSnackBar(ui_, label, AppSnackKind::error));
}

void LoginScreen::showSuccessSnackBar(const QString& text) { navigator_.messenger().showSuccessSnackBar(text); }

// Leaves the login screen for the next page. With no route set, or a route that builds nothing, it
// returns and the user stays here. The bypass flag is read from the inputs at this moment, so a
// later setInputs() is respected.
void LoginScreen::replaceWithNext(bool reviewer) {
  if (!routes_.next) return;
  QWidget* next = routes_.next(reviewer, controller_->inputs().bypassAccessChecks);
  if (!next) return;
  // Started detached because this method is not a coroutine and cannot wait. The caller gets
  // control back without knowing whether the replacement has finished.
  spawnGuarded(navigator_.replace<bool>(next), "login navigation");
}

}  // namespace tovrin
