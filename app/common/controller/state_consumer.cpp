/*
 * Decides when a state-driven widget rebuilds and swaps the child it shows. Outside painting a
 * change rebuilds at once; during a frame it is posted to the event loop, and further changes
 * before that rebuild collapse into it.
 */
#include "common/controller/state_consumer.h"

#include <QMetaObject>

namespace tovrin {

int& FramePhase::depth() {
  static int value = 0;
  return value;
}

StateConsumerBase::StateConsumerBase(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void StateConsumerBase::scheduleRebuild() {
  if (!FramePhase::active() && !paintingActive()) {
    rebuild();
    return;
  }
  if (rebuildPending_) {
    return;
  }
  rebuildPending_ = true;
  // Queued on this object: a consumer deleted meanwhile never runs it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before rebuilding, so a change that arrives during the rebuild can queue another
        // one.
        rebuildPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void StateConsumerBase::setContent(QWidget* widget) {
  ++buildCount_;
  if (widget == content_) {
    return;
  }
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = widget;
  if (widget) {
    layout_->addWidget(widget);
  }
}

void StateConsumerBase::paintEvent(QPaintEvent* event) {
  FramePhase::Scope frame;
  QWidget::paintEvent(event);
}

}  // namespace tovrin
