#include "feature/vpn_home/vpn_status_button.h"

#include "common/animation/animation_controller.h"
#include "common/animation/curves.h"
#include "common/animation/motion.h"

#include <QConicalGradient>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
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
  setFixedSize(kCanvas, kCanvas);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  look_->setValue(1.0);
  icon_->setValue(1.0);
  accent_->setValue(0.0);
  press_->setValue(1.0);
  for (auto* c : {look_, icon_, accent_, press_}) {
    connect(c, &AnimationController::valueChanged, this, [this] { update(); });
  }
  reduceMotion_ = ui.motion.reduceMotion();
  connect(&ui.motion, &MotionSettings::reduceMotionChanged, this, [this](bool on) { applyReduceMotion(on); });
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

void VpnStatusButton::ensureTicker() {
  if (ticker_.isActive() || !isVisible()) return;
  lastTick_ = std::chrono::microseconds(0);
  ticker_.start();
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
    ticker_.stop();
    update();
    return;
  }
  rotation_ = positiveMod(rotation_ + angularVelocity_ * dt, kTwoPi);
  breathPhase_ = positiveMod(breathPhase_ + dt * kTwoPi / kBreathPeriod, kTwoPi);
  breathScale_ = 1 + breathStrength_ * kBreathDepth * std::sin(breathPhase_);
  update();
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

void VpnStatusButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.stop();
}

void VpnStatusButton::redrawLayers(const ButtonLook& look) {
  ++layerRedraws_;
  const qreal dpr = devicePixelRatioF();
  const QPointF c(kCanvas / 2.0, kCanvas / 2.0);
  ringLayer_ = QImage(QSize(kCanvas, kCanvas) * dpr, QImage::Format_ARGB32_Premultiplied);
  ringLayer_.setDevicePixelRatio(dpr);
  ringLayer_.fill(Qt::transparent);
  {
    QPainter p(&ringLayer_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(c.x() - kRingRadius, c.y() - kRingRadius, 2 * kRingRadius, 2 * kRingRadius);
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
      const Band bands[] = {{8, 0.55, 0.08, 0.3}, {2, 0.5, 0.22, 0.7}, {0, 0.45, 0.65, 1.0}};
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
      const QPointF head(c.x() + kRingRadius, c.y());
      QRadialGradient halo(head, 2.5 * look.ringWidth * 2);
      halo.setColorAt(0, withAlpha(c2, 0.55 * x));
      halo.setColorAt(1, Qt::transparent);
      p.setPen(Qt::NoPen);
      p.setBrush(halo);
      p.drawEllipse(head, 2.5 * look.ringWidth * 2, 2.5 * look.ringWidth * 2);
      p.setBrush(withAlpha(Qt::white, 0.95 * x));
      p.drawEllipse(head, 0.6 * look.ringWidth, 0.6 * look.ringWidth);
    }
  }
  glowLayer_ = QImage(QSize(kCanvas, kCanvas) * dpr, QImage::Format_ARGB32_Premultiplied);
  glowLayer_.setDevicePixelRatio(dpr);
  glowLayer_.fill(Qt::transparent);
  if (look.glowColor.alpha() > 0) {
    // A soft halo outside the ring, sized by blur and spread.
    QPainter p(&glowLayer_);
    p.setRenderHint(QPainter::Antialiasing);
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
  coreLayer_ = QImage(QSize(kCanvas, kCanvas) * dpr, QImage::Format_ARGB32_Premultiplied);
  coreLayer_.setDevicePixelRatio(dpr);
  coreLayer_.fill(Qt::transparent);
  {
    QPainter p(&coreLayer_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(c.x() - kCoreSize / 2, c.y() - kCoreSize / 2, kCoreSize, kCoreSize);
    QLinearGradient g(disc.topLeft(), disc.bottomRight());
    g.setColorAt(0, look.coreStart);
    g.setColorAt(1, look.coreEnd);
    p.setBrush(g);
    p.setPen(QPen(kCoreBorder, 1.5));
    p.drawEllipse(disc);
  }
  layersLook_ = look;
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

void VpnStatusButton::paintIcon(QPainter& p) const {
  const double i = icon_->value();
  const double scale = lerp(0.6, 1.0, curves::easeOutBack(i));
  const double alpha = curves::easeOut(std::clamp(i / 0.5, 0.0, 1.0));
  p.save();
  p.scale(scale, scale);
  QPen pen(withAlpha(Qt::white, alpha), kIconSize * 0.1);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double r = kIconSize * 0.34;
  if (mode_ == VpnHomeButtonMode::connected) {
    QPainterPath check;
    check.moveTo(-r * 0.9, 0);
    check.lineTo(-r * 0.25, r * 0.65);
    check.lineTo(r, -r * 0.6);
    p.drawPath(check);
  } else {
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 60 * 16, -300 * 16);
    p.drawLine(QPointF(0, -r * 1.2), QPointF(0, -r * 0.15));
  }
  p.restore();
}

void VpnStatusButton::paintEvent(QPaintEvent*) {
  const ButtonLook look = currentLook();
  if (!layersLook_ || !(*layersLook_ == look)) redrawLayers(look);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF c(kCanvas / 2.0, kCanvas / 2.0);
  p.translate(c);
  const double s = pressScale();
  p.scale(s, s);
  p.drawImage(QPointF(-kCanvas / 2.0, -kCanvas / 2.0), glowLayer_);
  paintAccent(p);
  p.save();
  p.rotate(rotation_ * 180.0 / std::numbers::pi);
  p.drawImage(QPointF(-kCanvas / 2.0, -kCanvas / 2.0), ringLayer_);
  p.restore();
  p.save();
  p.scale(breathScale_, breathScale_);
  p.drawImage(QPointF(-kCanvas / 2.0, -kCanvas / 2.0), coreLayer_);
  paintIcon(p);
  p.restore();
  if (hasFocus()) {
    p.setPen(QPen(withAlpha(argb(0xFF7DD3FC), 0.6), 1.5, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), kSize / 2.0 - 2, kSize / 2.0 - 2);
  }
}

}  // namespace tovrin
