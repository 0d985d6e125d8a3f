#include "feature/vpn_home/vpn_status_button.h"

#include "common/animation/animation_controller.h"
#include "common/animation/curves.h"
#include "common/async/connect_guarded.h"
#include "widgets/strip_painting.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tovrin {

namespace {

using namespace std::chrono_literals;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kRingRadius = 103;
constexpr double kWaveMaxRadius = 143;
constexpr double kCoreSize = 204;
constexpr double kIconSize = 75;
constexpr double kPressedScale = 0.93;
constexpr double kSmoothing = 0.28;  // seconds, time constant of velocity and breath changes
constexpr double kMaxFrameStep = 0.05;  // seconds: a stalled frame must not make the ring jump
constexpr double kBreathPeriod = 3.6;  // seconds
constexpr double kBreathDepth = 0.02;
constexpr auto kPressDown = 110ms;
constexpr auto kPressUp = 260ms;
constexpr auto kIconPop = 320ms;
constexpr auto kAccentWave = 900ms;
constexpr auto kInitialLook = 420ms;
constexpr auto kTapFollowUp = 80ms;
constexpr auto kConnectedFollowUp = 90ms;
const QColor kCoreBorder{0xFF334155};
constexpr double kCoreBorderWidth = 1.5;
// The comet's widest part: its halo band and the glow around its head.
constexpr double kCometBandExtra = 8;
constexpr double kCometHeadHalo = 5;  // times the ring width
// Antialiasing reaches this far past a shape.
constexpr double kInkMargin = 2;
// The breathing core is repainted once it has grown or shrunk by this share of its size since it
// was last painted (a third of a pixel at its rim); between, frames repaint only the ring.
constexpr double kBreathStep = 0.004;

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(std::clamp(c.alphaF() * a, 0.0, 1.0));
  return c;
}
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
double lerp(double a, double b, double t) { return a + (b - a) * t; }

double positiveMod(double v, double m) {
  const double r = std::fmod(v, m);
  return r < 0 ? r + m : r;
}

// How far from the centre a look's ring (plain or comet) puts ink.
double ringExtent(const ButtonLook& look) {
  const double reach = look.comet > 0 ? std::max(look.ringWidth / 2 + kCometBandExtra / 2, kCometHeadHalo * look.ringWidth)
                                      : look.ringWidth / 2;
  return kRingRadius + reach + kInkMargin;
}

// How far the glow reaches.
double glowExtent(const ButtonLook& look) {
  return VpnStatusButton::kSize / 2.0 - 12 + look.glowSpread + std::max(1.0, look.glowBlur) + kInkMargin;
}

constexpr double kCoreExtent = kCoreSize / 2 + kCoreBorderWidth / 2 + kInkMargin;

// A transparent pixmap of a square around the centre, `extent` from it, at `dpr`.
QPixmap centredPixmap(double extent, qreal dpr) {
  const int side = 2 * static_cast<int>(std::ceil(extent));
  QPixmap pm(QSize(side, side) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  return pm;
}

// The square of whole pixels around the canvas's centre that ink reaching `extent` from it stays in.
QRect squareAround(double extent) {
  const int half = static_cast<int>(std::ceil(extent));
  return QRect(VpnStatusButton::kCanvas / 2 - half, VpnStatusButton::kCanvas / 2 - half, 2 * half, 2 * half);
}

// Draws a picture made by centredPixmap (or alike) centred on the painter's origin.
void drawCentred(QPainter& p, const QPixmap& pm) {
  const QSizeF size = pm.deviceIndependentSize();
  p.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), pm);
}
void drawCentred(QPainter& p, const QImage& image) {
  const QSizeF size = image.deviceIndependentSize();
  p.drawImage(QPointF(-size.width() / 2, -size.height() / 2), image);
}

// Draws a picture made by centredPixmap (or alike), centred, with `transform`, inside `area`
// (widget coordinates) and only where it reaches. A rotated or scaled draw goes in strips, so
// that, with a frame drawn one rectangle of its region at a time, it stays on the GUI thread.
template <class Picture>
void drawPicture(QPainter& p, const Picture& pm, const QTransform& transform, const QRect& area, double opacity) {
  const QSizeF size = pm.deviceIndependentSize();
  const QRect reach =
      transform.mapRect(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height())).toAlignedRect() &
      area;
  if (reach.isEmpty()) return;
  // An unrotated, unscaled layer is copied row by row, which smooth sampling would prevent.
  const bool transformed = transform.type() > QTransform::TxTranslate;
  p.setRenderHint(QPainter::SmoothPixmapTransform, transformed);
  p.setOpacity(opacity);
  const auto draw = [&] {
    p.setTransform(transform);
    drawCentred(p, pm);
  };
  // The clip is set in widget coordinates, before the transform.
  p.setTransform(QTransform());
  if (transformed) {
    paintInStrips(p, reach, kPaintStripRows, draw);
  } else {
    p.save();
    p.setClipRect(reach, Qt::IntersectClip);
    draw();
    p.restore();
  }
  p.setOpacity(1.0);
}

}  // namespace

ButtonLook ButtonLook::forState(bool connected, bool transitioning) {
  ButtonLook l;
  if (connected) {
    l.ringColors = {argb(0xFF14B8A6), argb(0xFF10B981), argb(0xFF6EE7B7), argb(0xFF14B8A6)};
    l.glowColor = withAlpha(argb(0xFF14B8A6), 0.35);
    l.glowBlur = 20;
    l.glowSpread = 2;
    l.coreStart = argb(0xFF0F766E);
    l.coreEnd = argb(0xFF14B8A6);
  } else if (transitioning) {
    l.ringColors = {argb(0xFF0EA5E9), argb(0xFF38BDF8), argb(0xFF7DD3FC), argb(0xFF0EA5E9)};
    l.glowColor = withAlpha(argb(0xFF38BDF8), 0.28);
    l.glowBlur = 35;
    l.glowSpread = 3;
    l.coreStart = argb(0xFF0F172A);
    l.coreEnd = argb(0xFF1F2937);
  } else {
    l.ringColors = {withAlpha(argb(0xFF38BDF8), 0.19), argb(0xFF38BDF8), argb(0xFF7DD3FC),
                    withAlpha(argb(0xFF38BDF8), 0.19)};
    l.glowColor = withAlpha(argb(0xFF38BDF8), 0.12);
    l.glowBlur = 5;
    l.glowSpread = 0;
    l.coreStart = argb(0xFF0F172A);
    l.coreEnd = argb(0xFF1F2937);
  }
  l.ringWidth = transitioning ? 2.0 : 2.5;
  l.comet = transitioning ? 1.0 : 0.0;
  return l;
}

ButtonLook ButtonLook::lerp(const ButtonLook& a, const ButtonLook& b, double t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  ButtonLook l;
  for (std::size_t i = 0; i < 4; ++i) l.ringColors[i] = lerpColor(a.ringColors[i], b.ringColors[i], t);
  l.ringWidth = tovrin::lerp(a.ringWidth, b.ringWidth, t);
  l.comet = tovrin::lerp(a.comet, b.comet, t);
  l.glowColor = lerpColor(a.glowColor, b.glowColor, t);
  l.glowBlur = tovrin::lerp(a.glowBlur, b.glowBlur, t);
  l.glowSpread = tovrin::lerp(a.glowSpread, b.glowSpread, t);
  l.coreStart = lerpColor(a.coreStart, b.coreStart, t);
  l.coreEnd = lerpColor(a.coreEnd, b.coreEnd, t);
  return l;
}

namespace {

// What screen readers see: a button named by its label, with a press action while it acts.
class StatusButtonAccessible final : public QAccessibleWidget {
 public:
  explicit StatusButtonAccessible(VpnStatusButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QStringList actionNames() const override {
    return button()->isPressable() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& actionName) override {
    if (actionName == pressAction() && button()->isPressable()) button()->press();
  }
  QStringList keyBindingsForAction(const QString& actionName) const override {
    if (actionName == pressAction()) return {QStringLiteral("Space"), QStringLiteral("Return")};
    return {};
  }

 private:
  VpnStatusButton* button() const { return static_cast<VpnStatusButton*>(widget()); }
};

QAccessibleInterface* statusButtonAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("tovrin::VpnStatusButton") && object != nullptr && object->isWidgetType()) {
    return new StatusButtonAccessible(static_cast<VpnStatusButton*>(object));
  }
  return nullptr;
}

}  // namespace

VpnStatusButton::VpnStatusButton(const UiContext& ui, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      ticker_(ui.clock, ui.timers, [this](std::chrono::microseconds elapsed) { onTick(elapsed); }),
      breathPhase_(-std::numbers::pi / 2),
      look_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      icon_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      accent_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      press_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      lookCurve_(curves::easeInOutCubic) {
  setObjectName(QStringLiteral("vpn-home-primary-button"));
  // Qt's accessibility keeps a list of factories for the whole process; ours is added once.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(statusButtonAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setFixedSize(kCanvas, kCanvas);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  look_->setValue(1.0);
  icon_->setValue(1.0);
  accent_->setValue(0.0);
  press_->setValue(1.0);
  for (auto* c : {look_, icon_, accent_, press_}) {
    connectGuarded(c, &AnimationController::valueChanged, this, "AnimationController valueChanged",
                   [this] { update(); });
  }
  reduceMotion_ = ui.motion.reduceMotion();
  connectGuarded(&ui.motion, &MotionSettings::reduceMotionChanged, this, "motion reduceMotionChanged",
                 [this](bool on) { applyReduceMotion(on); });
  const ButtonLook initial = ButtonLook::forState(false, false);
  lookFrom_ = lookTo_ = initial;
  lookKey_ = std::pair{false, false};
  angularVelocity_ = targetVelocity();
  breathStrength_ = targetBreathStrength();
  // Until the first inputs the button is disabled.
  setEnabled(false);
}

VpnStatusButton::~VpnStatusButton() {
  actionTimer_.cancel();
  hapticTimer_.cancel();
  ticker_.stop();
}

void VpnStatusButton::setBackdrop(BackdropPainter paintBehind) {
  paintBehind_ = std::move(paintBehind);
  cometSteps_ = {};
  setAttribute(Qt::WA_OpaquePaintEvent, static_cast<bool>(paintBehind_));
  update();
}

bool VpnStatusButton::isVisuallyTransitioning() const {
  return mode_ == VpnHomeButtonMode::transitioning || isBusy_ || tapAccepted_;
}

ButtonLook VpnStatusButton::currentLook() const { return ButtonLook::lerp(lookFrom_, lookTo_, lookCurve_(look_->value())); }

double VpnStatusButton::pressScale() const {
  const double t = press_->value();
  const double eased = pressReleasing_ ? curves::easeOutCubic(t) : 1.0 - curves::easeOut(1.0 - t);
  return lerp(kPressedScale, 1.0, eased);
}

bool VpnStatusButton::accentRunning() const { return accent_->value() > 0.0 && accent_->value() < 1.0; }

double VpnStatusButton::targetVelocity() const {
  if (reduceMotion_ && !isVisuallyTransitioning()) return 0.0;
  const double period = isVisuallyTransitioning() ? 1.0 : (mode_ == VpnHomeButtonMode::connected ? 4.0 : 3.5);
  return kTwoPi / period;
}

double VpnStatusButton::targetBreathStrength() const {
  return (mode_ == VpnHomeButtonMode::disconnected && !isVisuallyTransitioning() && !reduceMotion_) ? 1.0 : 0.0;
}

void VpnStatusButton::setInputs(VpnHomeButtonMode mode, std::function<void()> onPressed, bool isBusy,
                                const QString& semanticLabel) {
  const VpnHomeButtonMode oldMode = mode_;
  const bool oldBusy = isBusy_;
  mode_ = mode;
  isBusy_ = isBusy;
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
  setAccessibleName(semanticLabel);
  if (!initialized_) {
    initialized_ = true;
    const ButtonLook look = ButtonLook::forState(mode == VpnHomeButtonMode::connected, isVisuallyTransitioning());
    lookFrom_ = lookTo_ = look;
    lookKey_ = std::pair{isVisuallyTransitioning(), mode == VpnHomeButtonMode::connected};
    look_->setValue(1.0);
    angularVelocity_ = targetVelocity();
    breathStrength_ = targetBreathStrength();
    ensureTicker();
    update();
    return;
  }
  if (oldMode != mode || oldBusy != isBusy) tapTaken_ = false;
  if (oldMode != mode) {
    tapAccepted_ = false;
    if (mode == VpnHomeButtonMode::connected) {
      playHaptic(ButtonHaptic::mediumImpact, ButtonHaptic::selectionClick, kConnectedFollowUp);
      pendingAction_.reset();
      playAccent(AccentKind::connect);
    } else if (mode == VpnHomeButtonMode::disconnected && pendingAction_ == PendingAction::disconnect) {
      playHaptic(ButtonHaptic::selectionClick);
      pendingAction_.reset();
      playAccent(AccentKind::disconnect);
    }
    const bool intoOrOutOfConnected =
        (oldMode == VpnHomeButtonMode::connected) != (mode == VpnHomeButtonMode::connected);
    if (intoOrOutOfConnected && !reduceMotion_) {
      icon_->setValue(0.0);
      icon_->animateTo(1.0, kIconPop);
    }
  }
  if (oldBusy != isBusy && (isBusy || mode != VpnHomeButtonMode::disconnected)) tapAccepted_ = false;
  syncLook();
  ensureTicker();
  update();
}

void VpnStatusButton::syncLook() {
  const std::pair key{isVisuallyTransitioning(), mode_ == VpnHomeButtonMode::connected};
  if (lookKey_ == key) return;
  lookKey_ = key;
  cometSteps_ = {};
  const ButtonLook current = currentLook();
  const ButtonLook target = ButtonLook::forState(key.second, key.first);
  if (reduceMotion_) {
    lookFrom_ = lookTo_ = target;
    look_->stop();
    look_->setValue(1.0);
    return;
  }
  lookFrom_ = current;
  lookTo_ = target;
  std::chrono::milliseconds duration;
  if (key.first) {
    lookCurve_ = curves::easeOutCubic;
    duration = 360ms;
  } else if (key.second) {
    lookCurve_ = curves::easeInOutCubic;
    duration = 520ms;
  } else {
    lookCurve_ = curves::easeOutCubic;
    duration = 640ms;
  }
  look_->setValue(0.0);
  look_->animateTo(1.0, duration);
}

bool VpnStatusButton::onScreen() const {
  return isVisible() && !window()->isMinimized();
}

std::chrono::microseconds VpnStatusButton::wantedFrameInterval() const {
  return currentLook().comet > 0 || lookTo_.comet > 0 ? kCometFrameInterval : kSlowFrameInterval;
}

void VpnStatusButton::ensureTicker() {
  ticker_.setFrameInterval(wantedFrameInterval());
  if (ticker_.isActive() || !onScreen()) return;
  lastTick_ = std::chrono::microseconds(0);
  ticker_.start(wantedFrameInterval());
}

void VpnStatusButton::onTick(std::chrono::microseconds elapsed) {
  const double dt = std::clamp(std::chrono::duration<double>(elapsed - lastTick_).count(), 0.0, kMaxFrameStep);
  lastTick_ = elapsed;
  if (dt <= 0) return;
  const double k = 1 - std::exp(-dt / kSmoothing);
  const double velocityTarget = targetVelocity();
  const double breathTarget = targetBreathStrength();
  angularVelocity_ += (velocityTarget - angularVelocity_) * k;
  breathStrength_ += (breathTarget - breathStrength_) * k;
  if (velocityTarget == 0 && breathTarget == 0 && std::abs(angularVelocity_) < 0.01 && breathStrength_ < 0.001) {
    angularVelocity_ = 0;
    breathStrength_ = 0;
    breathScale_ = 1.0;
    paintedBreath_ = 1.0;
    ticker_.stop();
    update(faceRect());
    return;
  }
  rotation_ = positiveMod(rotation_ + angularVelocity_ * dt, kTwoPi);
  breathPhase_ = positiveMod(breathPhase_ + dt * kTwoPi / kBreathPeriod, kTwoPi);
  breathScale_ = 1 + breathStrength_ * kBreathDepth * std::sin(breathPhase_);
  // A breath fading out too weakly to move the core visibly leaves it at rest, not a fraction of a
  // pixel off it: the comet's composed steps hold the core at rest.
  if (breathTarget == 0 && breathStrength_ * kBreathDepth < kBreathStep) breathScale_ = 1.0;
  // A frame is painted here and now rather than posted: a posted update costs the loop another
  // wake-up and pass for each frame.
  if (std::abs(breathScale_ - paintedBreath_) >= kBreathStep || (breathScale_ == 1.0 && paintedBreath_ != 1.0)) {
    paintedBreath_ = breathScale_;
    repaint(faceRect());
  } else if (cometSettled()) {
    // One rectangle copied from one picture: cheaper to repaint and flush whole than as four.
    repaint(cometSquare());
  } else {
    repaint(ringRegion());
  }
  ticker_.setFrameInterval(wantedFrameInterval());
}

void VpnStatusButton::applyReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  angularVelocity_ = targetVelocity();
  breathStrength_ = targetBreathStrength();
  if (on) {
    lookFrom_ = lookTo_;
    look_->stop();
    look_->setValue(1.0);
    icon_->stop();
    icon_->setValue(1.0);
    accent_->stop();
    accent_->setValue(0.0);
    breathScale_ = 1.0;
    paintedBreath_ = 1.0;
  }
  ensureTicker();
  update();
}

void VpnStatusButton::playAccent(AccentKind kind) {
  if (reduceMotion_) return;
  accentKind_ = kind;
  accent_->setValue(0.0);
  accent_->animateTo(1.0, kAccentWave);
}

void VpnStatusButton::playHaptic(ButtonHaptic first, std::optional<ButtonHaptic> then,
                                 std::chrono::milliseconds after) {
  hapticTimer_.cancel();
  emit hapticRequested(first);
  if (then) {
    const ButtonHaptic second = *then;
    hapticTimer_ = ui_.timers.startTimer(after, [this, second] { emit hapticRequested(second); });
  }
}

void VpnStatusButton::acceptTapVisual() {
  if (tapAccepted_) return;
  tapAccepted_ = true;
  syncLook();
  ensureTicker();
  update();
}

void VpnStatusButton::handleTap() {
  // One action per transition: until the owner shows what the last tap did (a new mode or busy
  // state), a further tap would act on a state the user no longer sees, e.g. cancel the connect
  // it just asked for.
  if (!onPressed_ || tapTaken_) return;
  tapTaken_ = true;
  const VpnHomeButtonMode mode = mode_;
  if (mode == VpnHomeButtonMode::disconnected) {
    pendingAction_ = PendingAction::connect;
    acceptTapVisual();
  } else if (mode == VpnHomeButtonMode::connected) {
    pendingAction_ = PendingAction::disconnect;
  }
  // One pattern per mode.
  switch (mode) {
    case VpnHomeButtonMode::disconnected:
      playHaptic(ButtonHaptic::mediumImpact);
      break;
    case VpnHomeButtonMode::connected:
      playHaptic(ButtonHaptic::lightImpact);
      break;
    case VpnHomeButtonMode::transitioning:
      playHaptic(ButtonHaptic::lightImpact, ButtonHaptic::selectionClick, kTapFollowUp);
      break;
  }
  actionTimer_.cancel();
  if (mode == VpnHomeButtonMode::connected) {
    // The callback of this tap, not a later one.
    actionTimer_ = ui_.timers.startTimer(kDeferredDisconnect, [this, action = onPressed_] {
      if (mode_ == VpnHomeButtonMode::connected) action();
    });
  } else {
    onPressed_();
  }
}

bool VpnStatusButton::onFace(QPointF point) const {
  const QPointF fromCentre = point - QPointF(kCanvas / 2.0, kCanvas / 2.0);
  return std::hypot(fromCentre.x(), fromCentre.y()) <= kSize / 2.0;
}

void VpnStatusButton::mousePressEvent(QMouseEvent* event) {
  if (!onPressed_ || event->button() != Qt::LeftButton || !onFace(event->position())) return;
  pressed_ = true;
  doubleClickPress_ = false;
  pressReleasing_ = false;
  press_->animateTo(0.0, kPressDown);
}

void VpnStatusButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click shows as a press but asks for nothing.
  mousePressEvent(event);
  doubleClickPress_ = pressed_;
}

void VpnStatusButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return;
  pressed_ = false;
  pressReleasing_ = true;
  press_->animateTo(1.0, kPressUp);
  const bool secondOfDoubleClick = std::exchange(doubleClickPress_, false);
  if (event->button() == Qt::LeftButton && onFace(event->position()) && !secondOfDoubleClick) handleTap();
}

void VpnStatusButton::keyPressEvent(QKeyEvent* event) {
  if (onPressed_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    // A held key repeats its press: only the first one acts.
    if (!event->isAutoRepeat()) handleTap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void VpnStatusButton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensureTicker();
}

QRect VpnStatusButton::faceRect() const {
  const double extent =
      std::max(ringExtent(currentLook()), kCoreExtent * std::max(1.0, paintedBreath_)) * std::max(1.0, pressScale());
  const int e = static_cast<int>(std::ceil(extent));
  return QRect(kCanvas / 2 - e, kCanvas / 2 - e, 2 * e, 2 * e);
}

QRegion VpnStatusButton::ringRegion() const {
  const int c = kCanvas / 2;
  const int outer = static_cast<int>(std::ceil(ringExtent(currentLook())));
  // The square inside the smallest core the breath and a press can make: the opaque core covers
  // it, and nothing there moves with the ring.
  const double coreInside = (kCoreSize / 2 - kInkMargin) * (1 - kBreathDepth) * std::min(1.0, pressScale());
  const int inner = static_cast<int>(std::floor(coreInside / std::numbers::sqrt2));
  // Built once per size: a region's union costs more than the rest of a tick.
  if (ringBand_.first == std::pair{outer, inner}) return ringBand_.second;
  QRegion band;
  band += QRect(c - outer, c - outer, 2 * outer, outer - inner);  // above
  band += QRect(c - outer, c + inner, 2 * outer, outer - inner);  // below
  band += QRect(c - outer, c - inner, outer - inner, 2 * inner);  // left
  band += QRect(c + inner, c - inner, outer - inner, 2 * inner);  // right
  ringBand_ = {std::pair{outer, inner}, band};
  return band;
}

void VpnStatusButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.stop();
  cometSteps_ = {};
}

int VpnStatusButton::cometStepsComposed() const {
  return static_cast<int>(std::count_if(cometSteps_.steps.begin(), cometSteps_.steps.end(),
                                        [](const QImage& step) { return !step.isNull(); }));
}

// Where the backdrop behind the button comes from: its place in its window and the window's size.
std::optional<std::pair<QPoint, QSize>> VpnStatusButton::backdropPlace() const {
  if (!paintBehind_) return std::nullopt;
  return std::pair{mapTo(window(), QPoint()), window()->size()};
}

// The square the ring's ink stays in: what a frame of the turning ring repaints lies inside it.
QRect VpnStatusButton::cometSquare() const { return squareAround(ringExtent(currentLook())); }

// Whether the comet shows as composed steps: its look has arrived, the face is not pressed, the
// core is at rest and no wave or icon moves.
bool VpnStatusButton::cometSettled() const {
  return lookKey_ && lookKey_->first && currentLook() == ButtonLook::forState(lookKey_->second, lookKey_->first) &&
         pressScale() == 1.0 && paintedBreath_ == 1.0 && icon_->value() >= 1.0 && !accentRunning();
}

// The picture of the comet at the step of its turn nearest its rotation while it is settled;
// otherwise none, and the layers are drawn one by one.
const QImage* VpnStatusButton::cometFrame() {
  if (!cometSettled()) return nullptr;
  const ButtonLook settled = ButtonLook::forState(lookKey_->second, lookKey_->first);
  const qreal dpr = devicePixelRatioF();
  const auto backdropAt = backdropPlace();
  if (cometSteps_.dpr != dpr || cometSteps_.key != *lookKey_ || cometSteps_.backdropAt != backdropAt ||
      cometSteps_.steps.empty()) {
    cometSteps_ = CometSteps{*lookKey_, dpr, backdropAt, std::vector<QImage>(kCometStepsPerTurn)};
  }
  const int step = static_cast<int>(std::lround(rotation_ / (kTwoPi / kCometStepsPerTurn))) % kCometStepsPerTurn;
  QImage& picture = cometSteps_.steps[static_cast<std::size_t>(step)];
  if (picture.isNull()) picture = composeCometStep(layersFor(settled), step);
  return &picture;
}

QImage VpnStatusButton::composeCometStep(const Layers& layers, int step) {
  // An image, not a pixmap: a pixmap of the screen's format would be converted by its first fill.
  const QRect square = squareAround(ringExtent(layers.look));
  QImage picture(square.size() * layers.dpr,
                 paintBehind_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(layers.dpr);
  const QSizeF size = picture.deviceIndependentSize();
  const QRect all(QPoint(0, 0), size.toSize());
  if (!paintBehind_) picture.fill(Qt::transparent);
  QPainter p(&picture);
  // The layers below set their own clip and transform.
  if (paintBehind_) {
    p.translate(-square.topLeft());
    paintBehind_(p, QRegion(square));
  }
  const auto centre = QTransform::fromTranslate(size.width() / 2, size.height() / 2);
  QTransform turned = centre;
  turned.rotate(360.0 * step / kCometStepsPerTurn);
  // In strips, as a frame is drawn: on the GUI thread, not handed to the raster engine's pool.
  drawLayer(p, layers.glow, centre, all);
  drawLayer(p, layers.ring, turned, all);
  drawLayer(p, layers.core, centre, all);
  drawLayer(p, iconPixmap(), centre, all);
  return picture;
}

const VpnStatusButton::Layers& VpnStatusButton::layersFor(const ButtonLook& look) {
  const qreal dpr = devicePixelRatioF();
  if (lookKey_ && look == ButtonLook::forState(lookKey_->second, lookKey_->first)) {
    Layers& settled = settledLayers_[*lookKey_];
    if (settled.dpr != dpr || !(settled.look == look)) settled = drawLayers(look, dpr);
    return settled;
  }
  if (changingLayers_.dpr != dpr || !(changingLayers_.look == look)) changingLayers_ = drawLayers(look, dpr);
  return changingLayers_;
}

VpnStatusButton::Layers VpnStatusButton::drawLayers(const ButtonLook& look, qreal dpr) {
  ++layerRedraws_;
  Layers layers;
  layers.look = look;
  layers.dpr = dpr;
  const QPointF c(0, 0);
  layers.ring = centredPixmap(ringExtent(look), dpr);
  {
    QPainter p(&layers.ring);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(layers.ring.deviceIndependentSize().width() / 2, layers.ring.deviceIndependentSize().height() / 2);
    const QRectF circle(-kRingRadius, -kRingRadius, 2 * kRingRadius, 2 * kRingRadius);
    if (look.comet < 1) {
      QConicalGradient g(c, 0);
      const double a = 1 - look.comet;
      for (int i = 0; i < 4; ++i) g.setColorAt(i / 3.0, withAlpha(look.ringColors[static_cast<std::size_t>(i)], a));
      p.setPen(QPen(QBrush(g), look.ringWidth));
      p.drawEllipse(circle);
    }
    if (look.comet > 0) {
      const double x = look.comet;
      const QColor c1 = look.ringColors[1];
      const QColor c2 = look.ringColors[2];
      // The arc runs from the bottom through the left and the top to the right (Qt angles
      // count counter-clockwise from 3 o'clock in 1/16 degree).
      struct Band {
        double extraWidth, stop1, a1, a2;
      };
      const Band bands[] = {{kCometBandExtra, 0.55, 0.08, 0.3}, {2, 0.5, 0.22, 0.7}, {0, 0.45, 0.65, 1.0}};
      for (const Band& b : bands) {
        QConicalGradient g(c, 0);
        // Conical gradients run counter-clockwise from 0; the comet's tail (bottom) is at 270.
        g.setColorAt(0.0, withAlpha(c2, b.a2 * x));
        g.setColorAt(1.0 - b.stop1 * 0.75, withAlpha(c1, b.a1 * x));
        g.setColorAt(0.25, Qt::transparent);
        g.setColorAt(1.0, withAlpha(c2, b.a2 * x));
        QPen pen(QBrush(g), look.ringWidth + b.extraWidth);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(circle, 0, 270 * 16);
      }
      const QPointF head(kRingRadius, 0);
      const double haloRadius = kCometHeadHalo * look.ringWidth;
      QRadialGradient halo(head, haloRadius);
      halo.setColorAt(0, withAlpha(c2, 0.55 * x));
      halo.setColorAt(1, Qt::transparent);
      p.setPen(Qt::NoPen);
      p.setBrush(halo);
      p.drawEllipse(head, haloRadius, haloRadius);
      p.setBrush(withAlpha(Qt::white, 0.95 * x));
      p.drawEllipse(head, 0.6 * look.ringWidth, 0.6 * look.ringWidth);
    }
  }
  layers.glow = centredPixmap(glowExtent(look), dpr);
  if (look.glowColor.alpha() > 0) {
    // A soft halo outside the ring, sized by blur and spread.
    QPainter p(&layers.glow);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(layers.glow.deviceIndependentSize().width() / 2, layers.glow.deviceIndependentSize().height() / 2);
    const double inner = kSize / 2.0 - 12 + look.glowSpread;
    const double outer = inner + std::max(1.0, look.glowBlur);
    QRadialGradient g(c, outer);
    g.setColorAt(0, Qt::transparent);
    g.setColorAt(std::max(0.0, (inner - 8) / outer), Qt::transparent);
    g.setColorAt(inner / outer, look.glowColor);
    g.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, outer, outer);
  }
  layers.core = centredPixmap(kCoreExtent, dpr);
  {
    QPainter p(&layers.core);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(layers.core.deviceIndependentSize().width() / 2, layers.core.deviceIndependentSize().height() / 2);
    const QRectF disc(-kCoreSize / 2, -kCoreSize / 2, kCoreSize, kCoreSize);
    QLinearGradient g(disc.topLeft(), disc.bottomRight());
    g.setColorAt(0, look.coreStart);
    g.setColorAt(1, look.coreEnd);
    p.setBrush(g);
    p.setPen(QPen(kCoreBorder, kCoreBorderWidth));
    p.drawEllipse(disc);
  }
  return layers;
}

// The power icon, or the check mark when connected, in white at full size.
const QPixmap& VpnStatusButton::iconPixmap() {
  const bool check = mode_ == VpnHomeButtonMode::connected;
  const qreal dpr = devicePixelRatioF();
  QPixmap& icon = icons_[check];
  if (!icon.isNull() && icon.devicePixelRatio() == dpr) return icon;
  ++layerRedraws_;
  const double r = kIconSize * 0.34;
  const double stroke = kIconSize * 0.1;
  icon = centredPixmap(r * 1.2 + stroke / 2 + kInkMargin, dpr);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(icon.deviceIndependentSize().width() / 2, icon.deviceIndependentSize().height() / 2);
  QPen pen(Qt::white, stroke);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (check) {
    QPainterPath path;
    path.moveTo(-r * 0.9, 0);
    path.lineTo(-r * 0.25, r * 0.65);
    path.lineTo(r, -r * 0.6);
    p.drawPath(path);
  } else {
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 60 * 16, -300 * 16);
    p.drawLine(QPointF(0, -r * 1.2), QPointF(0, -r * 0.15));
  }
  return icon;
}

void VpnStatusButton::paintAccent(QPainter& p) const {
  const double t = accent_->value();
  if (t <= 0 || t >= 1) return;
  struct Ring {
    double start, alpha;
    quint32 colour;
  };
  const Ring connectRings[] = {{0, 0.55, 0xFF6EE7B7}, {0.15, 0.35, 0xFF14B8A6}};
  const Ring disconnectRings[] = {{0, 0.25, 0xFF7DD3FC}};
  const bool expanding = accentKind_ == AccentKind::connect;
  const Ring* begin = expanding ? std::begin(connectRings) : std::begin(disconnectRings);
  const Ring* end = expanding ? std::end(connectRings) : std::end(disconnectRings);
  p.setBrush(Qt::NoBrush);
  for (const Ring* r = begin; r != end; ++r) {
    const double progress = std::clamp((t - r->start) / (1 - r->start), 0.0, 1.0);
    if (progress <= 0) continue;
    const double e = curves::easeOutCubic(progress);
    const double radius = expanding ? lerp(kRingRadius, kWaveMaxRadius, e) : lerp(1.12 * kRingRadius, kRingRadius, e);
    p.setPen(QPen(withAlpha(argb(r->colour), r->alpha * (1 - progress)), lerp(2.5, 0.5, e)));
    p.drawEllipse(QPointF(0, 0), radius, radius);
  }
}

void VpnStatusButton::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect square = cometSquare();
  if (square.contains(event->region().boundingRect())) {
    if (const QImage* picture = cometFrame()) {
      // An opaque step holds its backdrop already.
      if (paintBehind_ && picture->hasAlphaChannel()) paintBehind_(p, event->region());
      const auto centre = QTransform::fromTranslate(kCanvas / 2.0, kCanvas / 2.0);
      for (const QRect& area : event->region()) {
        drawLayer(p, *picture, centre, area);
        if (hasFocus()) drawLayer(p, focusRing(), centre, area);
      }
      return;
    }
  }
  if (paintBehind_) paintBehind_(p, event->region());
  const Layers& layers = layersFor(currentLook());
  // The layers are antialiased inside their pixmaps; drawing the pixmaps themselves with
  // antialiasing would only soften their transparent edges and cut each row into more spans.
  QTransform face;
  face.translate(kCanvas / 2.0, kCanvas / 2.0);
  const double s = pressScale();
  face.scale(s, s);
  QTransform ring = face;
  ring.rotate(rotation_ * 180.0 / std::numbers::pi);
  QTransform core = face;
  core.scale(paintedBreath_, paintedBreath_);
  // The icon pops in when the mode changes: it grows and fades in.
  const double i = icon_->value();
  QTransform icon = core;
  const double iconScale = lerp(0.6, 1.0, curves::easeOutBack(i));
  icon.scale(iconScale, iconScale);
  const double iconOpacity = curves::easeOut(std::clamp(i / 0.5, 0.0, 1.0));
  // One rectangle of the repainted region at a time.
  for (const QRect& area : event->region()) {
    drawLayer(p, layers.glow, face, area);
    if (accentRunning()) {
      p.setTransform(QTransform());
      p.setClipRect(area);
      p.setTransform(face);
      p.setRenderHint(QPainter::Antialiasing);
      paintAccent(p);
      p.setRenderHint(QPainter::Antialiasing, false);
    }
    drawLayer(p, layers.ring, ring, area);
    drawLayer(p, layers.core, core, area);
    if (iconOpacity > 0) drawLayer(p, iconPixmap(), icon, area, iconOpacity);
    if (hasFocus()) drawLayer(p, focusRing(), face, area);
  }
}

void VpnStatusButton::drawLayer(QPainter& p, const QPixmap& pm, const QTransform& transform, const QRect& area,
                                double opacity) {
  drawPicture(p, pm, transform, area, opacity);
}

void VpnStatusButton::drawLayer(QPainter& p, const QImage& image, const QTransform& transform, const QRect& area,
                                double opacity) {
  drawPicture(p, image, transform, area, opacity);
}

// The dashed circle a focused button shows.
const QPixmap& VpnStatusButton::focusRing() {
  const qreal dpr = devicePixelRatioF();
  if (!focusRing_.isNull() && focusRing_.devicePixelRatio() == dpr) return focusRing_;
  ++layerRedraws_;
  const double radius = kSize / 2.0 - 2;
  focusRing_ = centredPixmap(radius + kInkMargin, dpr);
  QPainter p(&focusRing_);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(focusRing_.deviceIndependentSize().width() / 2, focusRing_.deviceIndependentSize().height() / 2);
  p.setPen(QPen(withAlpha(argb(0xFF7DD3FC), 0.6), 1.5, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0, 0), radius, radius);
  return focusRing_;
}

}  // namespace tovrin
