#pragma once

#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tovrin {

class AnimationController;
class TransformEffect;

// Its child, shrinking to pressedScale while pressed and springing back on release, with a
// light haptic on a completed tap. With a tap action it is a button for every input: it takes
// the keyboard focus (and shows it), Space and Enter tap it, and accessibility sees a button
// that can be pressed. Without one it is just the child.
class BouncyTap : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDefaultFocusRadius = 16;

  BouncyTap(const UiContext& ui, QWidget* child, std::function<void()> onTap, double pressedScale,
            QWidget* parent = nullptr);

  // A new tap action, or none: the component becomes a button or just its child.
  void setOnTap(std::function<void()> onTap);
  bool hasTap() const { return static_cast<bool>(onTap_); }
  // Completes a tap as a click would (the accessibility "press" action): haptic, then the action.
  void tap();
  // The corner radius of the focus outline, to follow the child's own corners.
  void setFocusRadius(double radius);
  double focusRadius() const { return focusRadius_; }

  bool isPressed() const { return pressed_; }
  double currentScale() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setPressed(bool pressed);
  void applyTapState();

  const UiContext& ui_;
  QPointer<QWidget> child_;
  std::function<void()> onTap_;
  double pressedScale_;
  double focusRadius_ = kDefaultFocusRadius;
  bool pressed_ = false;
  // The key (Space or Enter) holding the press, 0 for none.
  int heldKey_ = 0;
  AnimationController* scale_ = nullptr;
  TransformEffect* effect_ = nullptr;
  QWidget* focusRing_ = nullptr;
};

}  // namespace tovrin
