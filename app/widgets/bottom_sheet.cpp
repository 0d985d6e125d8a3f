/*
 * Shows a panel that slides up from the bottom edge over a scrim that darkens with it. The panel's
 * place comes from two values that meet in layoutPanel(): the animated progress from 0 to 1, and
 * the pixels a drag has pulled it down. The route doesn't close itself: a drag or a tap on the
 * scrim only emits dismissRequested(), animateOut() has to be called from outside, and
 * exitFinished() reports the end.
 */
#include "widgets/bottom_sheet.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "widgets/sheet_parts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr double kTopRadius = 24;
constexpr int kHandleGap = 12;
// The toolkit's modal barrier: black at 54 %.
const QColor kScrim(0, 0, 0, 138);
// A drag past this share of the panel's height dismisses on release.
constexpr double kDismissShare = 0.5;

// Rounds only the top corners; what lies outside the path stays unpainted, so the scrim shows
// there. The path runs a pixel past the right and bottom edges, where the widget clips it.
class SheetPanel : public QWidget {
 public:
  SheetPanel(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setObjectName(QStringLiteral("bottom-sheet"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + kTopRadius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * kTopRadius, 2 * kTopRadius), 180, -90);
    path.lineTo(r.right() - kTopRadius, r.top());
    path.arcTo(QRectF(r.right() - 2 * kTopRadius, r.top(), 2 * kTopRadius, 2 * kTopRadius), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, color_);
  }

 private:
  QColor color_;
};

}  // namespace

BottomSheetRoute::BottomSheetRoute(const UiContext& ui, QWidget* child, SheetOptions options, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      options_(options),
      panel_(new SheetPanel(ui.theme.sheetColor(), this)),
      progress_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  setObjectName(QStringLiteral("bottom-sheet-route"));
  setAccessibleName(QStringLiteral("Scrim"));
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (options_.showDragHandle) {
    column->addSpacing(kHandleGap);
    column->addWidget(new SheetDragHandle(panel_), 0, Qt::AlignHCenter);
    column->addSpacing(kHandleGap);
  }
  if (child) column->addWidget(child);
  // The panel's size is left to layoutPanel() alone.
  column->setSizeConstraint(QLayout::SetNoConstraint);
  panel_->installEventFilter(this);
  connectGuarded(progress_, &AnimationController::valueChanged, this, "progress valueChanged", [this] {
    layoutPanel();
    update();
  });
  connectGuarded(progress_, &AnimationController::finished, this, "progress finished", [this] {
    // The entrance finishes through the same signal; the flag tells the two apart.
    if (leaving_) emit exitFinished();
  });
}

double BottomSheetRoute::progress() const { return progress_->value(); }
bool BottomSheetRoute::isAnimating() const { return progress_->isAnimating(); }

void BottomSheetRoute::animateIn() {
  progress_->setValue(0.0);
  // Puts the panel below the bottom edge before the first step of the animation.
  layoutPanel();
  progress_->animateTo(1.0, motion::kSheetEnter, curves::fastOutSlowIn);
}

void BottomSheetRoute::animateOut() {
  // Set before the animation starts and not cleared again, so from here on presses and releases
  // are ignored. The exit runs from the current progress, which may be less than 1 after a drag.
  leaving_ = true;
  progress_->animateTo(0.0, motion::kSheetExit, curves::fastOutSlowIn);
}

void BottomSheetRoute::layoutPanel() {
  // A layout without height-for-width items answers -1, and then the size hint counts.
  const int contentHeight = panel_->layout()->heightForWidth(width()) > 0 ? panel_->layout()->heightForWidth(width())
                                                                           : panel_->sizeHint().height();
  const int h = sheetHeight(contentHeight, height());
  const double shown = h * progress_->value() - dragOffset_;
  // The panel keeps its full height and is pushed past the bottom edge, so its content isn't laid
  // out anew on each step. In a route 800 high, a panel of 400 at progress 1 dragged by 100 shows
  // 300 and starts at y = 500.
  panel_->setGeometry(0, height() - qRound(std::max(0.0, shown)), width(), h);
}

void BottomSheetRoute::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPanel();
}

void BottomSheetRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor scrim = kScrim;
  // Follows the progress only, so a drag leaves the scrim as dark as it was.
  scrim.setAlphaF(kScrim.alphaF() * progress_->value());
  p.fillRect(rect(), scrim);
}

bool BottomSheetRoute::eventFilter(QObject* watched, QEvent* event) {
  // Content that changes its size while the sheet is open posts this event to the panel, which
  // then gets its new height.
  if (watched == panel_ && event->type() == QEvent::LayoutRequest) layoutPanel();
  return QWidget::eventFilter(watched, event);
}

void BottomSheetRoute::mousePressEvent(QMouseEvent* event) {
  if (leaving_) return;
  if (panel_->geometry().contains(event->position().toPoint())) {
    if (options_.enableDrag) dragStartY_ = event->position().y();
  }
  event->accept();
}

void BottomSheetRoute::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStartY_) return;
  // An upward drag counts as 0, so the panel can't be pulled above its place.
  dragOffset_ = std::max(0.0, event->position().y() - *dragStartY_);
  layoutPanel();
}

void BottomSheetRoute::mouseReleaseEvent(QMouseEvent* event) {
  if (leaving_) return;
  if (dragStartY_) {
    dragStartY_.reset();
    const double dragged = dragOffset_;
    if (dragged > panel_->height() * kDismissShare) {
      // Keep the panel where the finger left it: fold the drag into the progress.
      const double h = std::max(1, panel_->height());
      // Cleared before the progress is set, or the drag would count twice. A panel of 400 dragged
      // by 240 goes on at progress 0.4, which shows the same 160 pixels.
      dragOffset_ = 0;
      progress_->setValue(std::max(0.0, 1.0 - dragged / h));
      emit dismissRequested();
    } else {
      dragOffset_ = 0;
      layoutPanel();
    }
    // A press on the panel with dragging enabled ends here even without a move, so it can't count
    // as a tap on the scrim.
    return;
  }
  const bool onScrim = !panel_->geometry().contains(event->position().toPoint());
  if (onScrim && options_.isDismissible) emit dismissRequested();
}

}  // namespace tovrin
