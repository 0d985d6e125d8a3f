#pragma once

#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tovrin {

class AnimationController;
class TransformEffect;

// Its child, shrinking to pressedScale while pressed and springing back on release, with a
// light haptic on a completed tap. Without onTap it is just the child.
class BouncyTap : public QWidget {
  Q_OBJECT
 public:
  BouncyTap(const UiContext& ui, QWidget* child, std::function<void()> onTap, double pressedScale,
            QWidget* parent = nullptr);

  bool isPressed() const { return pressed_; }
  double currentScale() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void setPressed(bool pressed);

  const UiContext& ui_;
  std::function<void()> onTap_;
  double pressedScale_;
  bool pressed_ = false;
  AnimationController* scale_ = nullptr;
  TransformEffect* effect_ = nullptr;
};

}  // namespace tovrin
