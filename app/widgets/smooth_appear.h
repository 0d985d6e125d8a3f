#pragma once

#include "widgets/ui_context.h"

#include <QWidget>

namespace tovrin {

class AnimationController;
class TransformEffect;

// Fades, slides and scales its child in once, the first time it is shown.
class SmoothAppear : public QWidget {
  Q_OBJECT
 public:
  SmoothAppear(const UiContext& ui, QWidget* child, std::chrono::milliseconds delay,
               std::chrono::milliseconds duration, QWidget* parent = nullptr);

  double progress() const;

  // Takes a child built straight under this widget (or moves one here) once construction is over.
  void setChild(QWidget* child);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void apply(double p);

  const UiContext& ui_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds duration_;
  bool started_ = false;
  AnimationController* progress_;
  TransformEffect* effect_;
  tovrin::TimerHandle delayTimer_;
};

}  // namespace tovrin
