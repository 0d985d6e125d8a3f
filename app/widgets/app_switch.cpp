/*
 * Draws an on/off switch whose look comes from two sources: the button's state picks colours and
 * outline at once, while an animated position from 0 to 1 places and sizes the thumb. A toggle
 * starts the animation, each value it reports schedules a repaint, and paintEvent reads both
 * sources afresh. The UiContext is held by reference, so it must outlive the switch.
 */
#include "widgets/app_switch.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"

#include <QPainter>

namespace tovrin {

namespace {
constexpr QSize kTrackSize{52, 32};
// Thumb diameters: small while off, full while on, largest while held down.
constexpr double kThumbOff = 16;
constexpr double kThumbOn = 24;
constexpr double kThumbPressed = 28;
// Toolkit defaults for states the theme leaves open.
const QColor kDefaultThumb = argb(0xFFFFFFFF);
const QColor kDefaultTrack = argb(0xFFE6EAEF);
}  // namespace

AppSwitch::AppSwitch(const UiContext& ui, bool on, QWidget* parent) : QAbstractButton(parent), ui_(ui) {
  setCheckable(true);
  setChecked(on);
  setFixedSize(kTrackSize);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  position_ = new AnimationController(ui.clock, ui.timers, ui.motion, this);
  // Set directly, and before toggled is connected, so a switch created on starts with its thumb at
  // the end instead of sliding there.
  position_->setValue(on ? 1.0 : 0.0);
  connect(position_, &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
  connectGuarded(this, &QAbstractButton::toggled, this, "QAbstractButton toggled", [this](bool checked) {
    position_->animateTo(checked ? 1.0 : 0.0, motion::kSwitchToggle, curves::easeInOutCubic);
  });
  // The thumb's size depends on isDown(), which can change without a toggle, so press and release
  // need their own repaints.
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

QSize AppSwitch::sizeHint() const { return kTrackSize; }

double AppSwitch::thumbPosition() const { return position_->value(); }

WidgetStates AppSwitch::states() const {
  WidgetStates s;
  if (isChecked()) s |= WidgetState::Selected;
  if (!isEnabled()) s |= WidgetState::Disabled;
  if (isDown()) s |= WidgetState::Pressed;
  if (hovered_) s |= WidgetState::Hovered;
  if (hasFocus()) s |= WidgetState::Focused;
  return s;
}

void AppSwitch::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovered_ = true;
  update();
}

void AppSwitch::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovered_ = false;
  update();
}

void AppSwitch::paintEvent(QPaintEvent*) {
  const SwitchThemeData& theme = ui_.theme.switchTheme;
  const WidgetStates s = states();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  const QRectF track = QRectF(rect());
  const double outline = isChecked() ? theme.outlineWidthOn : theme.outlineWidthOff;
  const std::optional<QColor> outlineColor = theme.trackOutline.resolve(s);
  // A pen straddles its path, so half the outline width is taken off each side to keep the stroke
  // inside the widget. With an outline of 2, the 52 by 32 track becomes 50 by 30, with end radius
  // 15.
  const QRectF inner = track.adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2);
  p.setBrush(theme.track.resolve(s).value_or(kDefaultTrack));
  if (outline > 0 && outlineColor) {
    p.setPen(QPen(*outlineColor, outline));
  } else {
    p.setPen(Qt::NoPen);
  }
  p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);

  const double t = position_->value();
  double diameter = kThumbOff + (kThumbOn - kThumbOff) * t;
  // Replaces the animated size at any position; without a press, halfway gives 16 + 8 * 0.5 = 20.
  if (isDown() && isEnabled()) diameter = kThumbPressed;
  // The thumb's centre travels between the centres of the track's two round ends.
  const double radius = track.height() / 2;
  // With radius 16 the centre runs from 16 to 36, so t = 0.5 puts it at 26.
  const double x = radius + (track.width() - 2 * radius) * t;
  p.setPen(Qt::NoPen);
  p.setBrush(theme.thumb.resolve(s).value_or(kDefaultThumb));
  p.drawEllipse(QPointF(x, radius), diameter / 2, diameter / 2);
}

}  // namespace tovrin
