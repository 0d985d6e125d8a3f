#pragma once

#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>

namespace tovrin {

class AnimationController;
class TransformEffect;

// How a pushed page enters and, popped, leaves.
enum class PageTransition {
  standard,  // fades in while growing from slightly smaller
  slide,     // slides in from the right edge
};

// A full-screen page of the navigator: the page filling it, and the transition that brings
// it in over the page below and takes it out again.
class PageRoute : public QWidget {
  Q_OBJECT
 public:
  PageRoute(const UiContext& ui, QWidget* page, PageTransition transition, QWidget* parent);

  QWidget* page() const { return page_; }
  // 0 off screen, 1 in place.
  double progress() const;
  // True while it comes in: the page below must stay visible under it.
  bool isEntering() const { return entering_; }

  void showSettled();
  // Runs the entrance, then emits enterFinished (at once with reduce-motion on).
  void animateIn();
  // Runs the exit, then emits exitFinished.
  void animateOut();

 signals:
  void enterFinished();
  void exitFinished();

 private:
  void apply(double p);

  QWidget* page_;
  PageTransition transition_;
  AnimationController* progress_;
  QPointer<TransformEffect> effect_;  // only while away from its place
  bool entering_ = false;
  bool leaving_ = false;
};

}  // namespace tovrin
