/*
 * Turns mouse presses and key presses into one pressed state that drives a scale animation and
 * ends in a single tap action. setOnTap decides everything else: applyTapState sets up or removes
 * the focus policy, cursor and graphics effect according to whether an action is set. Mouse and
 * key handlers both go through setPressed for the animation and tap() for the haptic and action,
 * while heldKey_ records that a key holds the press. Accessibility clients reach the same tap().
 * The animation's values flow from scale_ to effect_, which exists only while there is an action.
 */
#include "widgets/bouncy_tap.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "widgets/transform_effect.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

const QColor kFocusColour{0x38, 0xBD, 0xF8};
constexpr double kFocusWidth = 1.5;

bool isTapKey(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

// The outline of the focused component, drawn over the child.
class FocusRing final : public QWidget {
 public:
  explicit FocusRing(BouncyTap* tap) : QWidget(tap), tap_(tap) {
    // The ring covers the whole component while shown, so without this it would take the clicks
    // meant for the child.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!tap_->hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kFocusColour, kFocusWidth));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width (0.75) would fall outside the widget and be
    // clipped. Moving each edge in by that much keeps the full line visible.
    const double inset = kFocusWidth / 2;
    const double radius = tap_->focusRadius();
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  }

 private:
  BouncyTap* tap_;
};

// What accessibility sees: a button with a press action while there is a tap action, else a
// plain part of the window.
class BouncyTapAccessible final : public QAccessibleWidget {
 public:
  explicit BouncyTapAccessible(BouncyTap* tap) : QAccessibleWidget(tap, QAccessible::Button) {}

  // Worked out on each query, so the role follows setOnTap without a new interface object.
  QAccessible::Role role() const override { return tap()->hasTap() ? QAccessible::Button : QAccessible::Client; }
  QStringList actionNames() const override {
    return tap()->hasTap() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& actionName) override {
    if (actionName == pressAction() && tap()->hasTap()) tap()->tap();
  }
  QStringList keyBindingsForAction(const QString& actionName) const override {
    if (actionName == pressAction() && tap()->hasTap()) return {QStringLiteral("Space"), QStringLiteral("Return")};
    return {};
  }

 private:
  BouncyTap* tap() const { return static_cast<BouncyTap*>(widget()); }
};

QAccessibleInterface* bouncyTapAccessible(const QString& className, QObject* object) {
  // This is the meta-object's class name, namespace included. Renaming the class or the namespace
  // without changing the string would lose the button interface, and the static_cast relies on the
  // match.
  if (className == QLatin1String("tovrin::BouncyTap") && object != nullptr && object->isWidgetType()) {
    return new BouncyTapAccessible(static_cast<BouncyTap*>(object));
  }
  return nullptr;
}

}  // namespace

BouncyTap::BouncyTap(const UiContext& ui, QWidget* child, std::function<void()> onTap, double pressedScale,
                     QWidget* parent)
    : QWidget(parent), ui_(ui), child_(child), pressedScale_(pressedScale) {
  // Qt's accessibility keeps a list of factories for the whole process; ours is added once.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(bouncyTapAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  focusRing_ = new FocusRing(this);
  focusRing_->hide();
  setOnTap(std::move(onTap));
}

void BouncyTap::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  applyTapState();
}

void BouncyTap::applyTapState() {
  const bool tappable = hasTap();
  // Without an action presses go on to the parent; the child's own controls keep working either way.
  setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
  // Only fills an empty name. Once copied, the name counts as set, so later changes to the child's
  // name are not picked up here.
  if (child_ && accessibleName().isEmpty()) setAccessibleName(child_->accessibleName());
  if (tappable) {
    setCursor(Qt::PointingHandCursor);
    // The controller is made with the first action and then kept, while the effect is dropped and
    // remade as actions go and come. Animation code therefore checks scale_ and effect_
    // separately.
    if (!scale_) {
      scale_ = new AnimationController(ui_.clock, ui_.timers, ui_.motion, this);
      scale_->setValue(1.0);
      connectGuarded(scale_, &AnimationController::valueChanged, this, "scale valueChanged", [this](double v) {
        if (effect_) effect_->setScale(v);
      });
    }
    if (!effect_) {
      effect_ = new TransformEffect(this);
      effect_->setScale(scale_->value());
      setGraphicsEffect(effect_);
    }
    return;
  }
  unsetCursor();
  // Cleared before the focus is given up below, so focusOutEvent finds no held key. A key released
  // afterwards no longer completes a tap.
  heldKey_ = 0;
  pressed_ = false;
  if (scale_) {
    scale_->stop();
    scale_->setValue(1.0);
  }
  if (effect_) {
    // Just the child: no effect to paint it through.
    effect_ = nullptr;
    // The widget owns the effect and deletes it here. effect_ is already null by then, so the
    // valueChanged handler cannot reach a deleted object.
    setGraphicsEffect(nullptr);
  }
  if (hasFocus()) clearFocus();
}

double BouncyTap::currentScale() const { return scale_ ? scale_->value() : 1.0; }

void BouncyTap::setFocusRadius(double radius) {
  focusRadius_ = radius;
  focusRing_->update();
}

void BouncyTap::setPressed(bool pressed) {
  // Repeated calls must not restart the animation: after a drag has cancelled the press, the mouse
  // release calls this with false again. Without scale_ no action has been set yet, so there is
  // nothing to animate.
  if (pressed == pressed_ || !scale_) return;
  pressed_ = pressed;
  if (pressed) {
    scale_->animateTo(pressedScale_, motion::kBouncyPress, curves::easeOut);
  } else {
    scale_->animateTo(1.0, motion::kBouncyRelease, curves::elasticOut);
  }
}

void BouncyTap::tap() {
  if (!onTap_) return;
  ui_.haptics.tap();
  // The action may replace or remove this component: call a copy.
  const std::function<void()> action = onTap_;
  // The action may delete this object, so no member may be touched after this call. The callers in
  // this file make tap() their last step for the same reason.
  action();
}

void BouncyTap::mousePressEvent(QMouseEvent* event) {
  if (!onTap_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setPressed(true);
}

void BouncyTap::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) {
    event->ignore();
    return;
  }
  // Dragged away: the gesture is cancelled and springs back.
  if (heldKey_ == 0 && !rect().contains(event->position().toPoint())) setPressed(false);
}

void BouncyTap::mouseReleaseEvent(QMouseEvent* event) {
  if (!onTap_ || event->button() != Qt::LeftButton || heldKey_ != 0) {
    event->ignore();
    return;
  }
  // Read before setPressed(false) clears pressed_. Pressing, dragging out and coming back leaves
  // pressed_ false, so that release is no tap even though it lands inside.
  const bool completed = pressed_ && rect().contains(event->position().toPoint());
  setPressed(false);
  if (completed) tap();
}

void BouncyTap::keyPressEvent(QKeyEvent* event) {
  // Enter on the keypad carries KeypadModifier, so that one is allowed. With Ctrl, Shift or
  // another modifier the key is left to the default handling.
  if (!onTap_ || !isTapKey(event->key()) || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // A held key repeats its press; the tap comes once, when the key is let go.
  if (event->isAutoRepeat() || heldKey_ != 0) return;
  heldKey_ = event->key();
  setPressed(true);
}

void BouncyTap::keyReleaseEvent(QKeyEvent* event) {
  // Only the key that began the press can end it. With Space held, pressing and releasing Return
  // does nothing here, and letting go of Space still taps.
  if (heldKey_ == 0 || event->key() != heldKey_) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  event->accept();
  // Auto-repeat can deliver releases as well as presses; only the real one ends the hold.
  if (event->isAutoRepeat()) return;
  heldKey_ = 0;
  setPressed(false);
  tap();
}

void BouncyTap::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  focusRing_->setGeometry(rect());
  focusRing_->show();
  focusRing_->raise();
}

void BouncyTap::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  focusRing_->hide();
  // Focus gone with the key still down: the press is cancelled.
  if (heldKey_ != 0) {
    heldKey_ = 0;
    setPressed(false);
  }
}

void BouncyTap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  focusRing_->setGeometry(rect());
}

}  // namespace tovrin
