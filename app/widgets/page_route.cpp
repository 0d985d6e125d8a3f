/*
 * Holds one page and moves it between away (progress 0) and in place (progress 1). Each progress
 * change goes through apply, which turns it into opacity and scale or a sideways shift. When a run
 * ends, leaving_ and entering_ decide which signal tells the owner.
 */
#include "widgets/page_route.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "widgets/transform_effect.h"

#include <QVBoxLayout>

namespace tovrin {

namespace {
// A standard page starts at 92 % of its size, fully transparent.
constexpr double kStandardStartScale = 0.92;
}  // namespace

PageRoute::PageRoute(const UiContext& ui, QWidget* page, PageTransition transition, QWidget* parent)
    : QWidget(parent), page_(page), transition_(transition) {
  setObjectName(QStringLiteral("app-page-route"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  progress_ = new AnimationController(ui.clock, ui.timers, ui.motion, this);
  connectGuarded(progress_, &AnimationController::valueChanged, this, "progress valueChanged",
                 [this](double p) { apply(p); });
  connectGuarded(progress_, &AnimationController::finished, this, "progress finished", [this] {
    if (leaving_) {
      emit exitFinished();
    } else if (entering_) {
      entering_ = false;
      emit enterFinished();
    }
  });
  // The starting value was there before the connection above, so it is applied by hand.
  apply(progress_->value());
}

double PageRoute::progress() const { return progress_->value(); }

void PageRoute::showSettled() { progress_->setValue(1.0); }

void PageRoute::animateIn() {
  // Set before the run starts, so that even a run that ends at once reports enterFinished.
  entering_ = true;
  progress_->setValue(0.0);
  progress_->animateTo(1.0, motion::kPageTransition, curves::fastOutSlowIn);
}

void PageRoute::animateOut() {
  // A page that leaves while still coming in reports only its exit. Progress is not reset first,
  // so such a page does not jump into place.
  entering_ = false;
  leaving_ = true;
  setAttribute(Qt::WA_TransparentForMouseEvents);
  progress_->animateTo(0.0, motion::kPageTransition, curves::fastOutSlowIn);
}

void PageRoute::apply(double p) {
  // In place the page draws directly: an effect would send every repaint of the page
  // through an offscreen picture.
  if (p >= 1.0) {
    // Qt deletes the installed effect when another or null is set.
    if (effect_) setGraphicsEffect(nullptr);
    return;
  }
  if (!effect_) {
    effect_ = new TransformEffect(this);
    setGraphicsEffect(effect_);
  }
  switch (transition_) {
    case PageTransition::standard:
      effect_->setOpacity(p);
      // Halfway, at p = 0.5, the page has opacity 0.5 and scale 0.92 + 0.08 * 0.5 = 0.96.
      effect_->setScale(kStandardStartScale + (1.0 - kStandardStartScale) * p);
      break;
    case PageTransition::slide:
      effect_->setShiftXFraction(1.0 - p);
      break;
  }
}

}  // namespace tovrin
