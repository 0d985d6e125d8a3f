#include "widgets/first_paint.h"

#include "common/async/connect_guarded.h"

#include <QEvent>

namespace tovrin {
namespace {

// Lives on the widget until the paint, so it goes with it.
class FirstPaintWatch final : public QObject {
 public:
  FirstPaintWatch(QWidget* widget, std::function<void()> then) : QObject(widget), then_(std::move(then)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      finishLater();
    }
    return false;
  }

  // Queued behind what the event loop is handling now: the paint and the flush that follows it.
  void finishLater() { deferGuarded(this, "after first paint", [this] { finish(); }); }

 private:
  void finish() {
    if (!then_) return;
    std::function<void()> then = std::exchange(then_, nullptr);
    deleteLater();
    then();
  }

  std::function<void()> then_;
};

}  // namespace

void afterFirstPaint(QWidget* widget, std::function<void()> then, WhileHidden hidden) {
  if (widget == nullptr || !then) return;
  auto* watch = new FirstPaintWatch(widget, std::move(then));
  if (hidden == WhileHidden::runSoon && !widget->window()->isVisible()) watch->finishLater();
}

}  // namespace tovrin
