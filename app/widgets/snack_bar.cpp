/*
 * Shows one message card at a time at the bottom of a surface and takes it away again.
 * SnackBarHost::showSnackBar() removes the current card, places the new one, animates it in and
 * starts its timer. A timeout, the close button, the action and a downward swipe lead to
 * hideCurrentSnackBar(), which plays the exit; finish() then clears the state, deletes the card
 * and emits closed(). The card itself only asks, through hideRequested(). Clicks and wheel turns
 * on its free area are passed to the widget beneath it.
 */
#include "widgets/snack_bar.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "widgets/custom_icon.h"
#include "widgets/transform_effect.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWheelEvent>

#include <utility>

namespace tovrin {

namespace {
constexpr QSize kIconBox{32, 32};
constexpr double kIconBoxRadius = 10;
constexpr int kIconSize = 20;
constexpr double kIconBoxOpacity = 0.14;
constexpr int kGap = 12;
constexpr int kCloseIconSize = 18;
constexpr int kActionMinHeight = 36;
constexpr int kMargin = 16;
constexpr double kCardRadius = 16;
// Shadow 8 below with blur 24, drawn as a few soft layers.
constexpr int kShadowOffset = 8;
constexpr int kShadowBlur = 24;
// A downward drag this far (or a third of the card) dismisses.
constexpr int kSwipeDistance = 24;
const QColor kContentText = argb(0xFFE2E8F0);
const QColor kCloseIcon = argb(0xFF94A3B8);
const QColor kShadow = argb(0x66000000);

AppIcon iconOf(AppSnackKind kind) {
  switch (kind) {
    case AppSnackKind::success:
      return AppIcon::success;
    case AppSnackKind::error:
      return AppIcon::error;
    case AppSnackKind::info:
      break;
  }
  return AppIcon::info;
}

class IconBox : public QWidget {
 public:
  IconBox(AppSnackKind kind, QWidget* parent) : QWidget(parent), kind_(kind) { setFixedSize(kIconBox); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = AppSnackStyle::accent(kind_);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(accent, kIconBoxOpacity));
    p.drawRoundedRect(rect(), kIconBoxRadius, kIconBoxRadius);
    CustomIcon::paint(p, rect(), iconOf(kind_), accent, kIconSize);
  }

 private:
  AppSnackKind kind_;
};

class CloseIconButton : public QPushButton {
 public:
  CloseIconButton(const QString& tooltip, QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("app-snack-close"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; min-width: 0; min-height: 0; padding: 0; }"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, isDown() ? 31 : 15));
      p.drawEllipse(rect());
    }
    CustomIcon::paint(p, rect(), AppIcon::close, kCloseIcon, kCloseIconSize);
  }
};

}  // namespace

CustomSnackBar::CustomSnackBar(const UiContext& ui, QWidget* content, AppSnackKind kind,
                               std::optional<SnackBarAction> action, std::chrono::milliseconds duration,
                               bool showCloseIcon, QWidget* parent)
    : QWidget(parent), kind_(kind), duration_(duration) {
  setObjectName(QStringLiteral("app-snack-card"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  // A trailing button brings its own space: the action's padding of 10 plus the margin of 6 leaves
  // its label 16 from the edge. Without a button the right margin is 14.
  const bool trailing = action.has_value() || showCloseIcon;
  row->setContentsMargins(12, 10, trailing ? 6 : 14, 10);
  row->setSpacing(0);
  row->addWidget(new IconBox(kind, this), 0, Qt::AlignVCenter);
  row->addSpacing(kGap);
  if (content) {
    // The card becomes the owner, so the content is deleted with it.
    content->setParent(this);
    QFont f = content->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    content->setFont(f);
    content->setStyleSheet(QStringLiteral("color: rgba(%1,%2,%3,255); background: transparent;")
                               .arg(kContentText.red())
                               .arg(kContentText.green())
                               .arg(kContentText.blue()));
    row->addWidget(content, 1, Qt::AlignVCenter);
  }
  if (action) {
    auto* button = new QPushButton(action->label, this);
    button->setObjectName(QStringLiteral("app-snack-action"));
    button->setProperty("variant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    // The action keeps the info accent on every kind of card, also on an error.
    const QColor accent = AppSnackStyle::accent(AppSnackKind::info);
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgba(%1,%2,%3,255); font-weight: 700; font-size: 14px;"
                                         " min-height: %4px; min-width: 0; padding: 0 10px; background: transparent; border: none; }")
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue())
                              .arg(kActionMinHeight));
    // Copied into the lambda, because the action parameter is gone when the click comes.
    auto handler = action->onPressed;
    connectGuarded(button, &QPushButton::clicked, this, "snack bar action", [this, handler] {
      QPointer<CustomSnackBar> self(this);
      // The card is asked to go before the handler runs, so a handler that shows the next card
      // replaces one already on its way out.
      emit hideRequested(SnackBarClosedReason::action);
      if (handler) handler();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  if (showCloseIcon) {
    auto* close = new CloseIconButton(ui.closeLabel(), this);
    connectGuarded(close, &QPushButton::clicked, this, "close clicked",
                   [this] { emit hideRequested(SnackBarClosedReason::dismiss); });
    row->addWidget(close, 0, Qt::AlignVCenter);
  }
}

void CustomSnackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A cheap soft shadow: a few widening, fading layers below the card.
  for (int i = 3; i >= 1; --i) {
    QColor c = kShadow;
    c.setAlphaF(kShadow.alphaF() / (i * 2.0));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const double grow = kShadowBlur / 8.0 * i;
    p.drawRoundedRect(card.translated(0, kShadowOffset / 4.0).adjusted(-grow / 3, 0, grow / 3, grow / 4),
                      kCardRadius + grow / 3, kCardRadius + grow / 3);
  }
  p.setPen(QPen(AppSnackStyle::borderColor(kind_), 1));
  p.setBrush(AppSnackStyle::cardColor());
  p.drawRoundedRect(card, kCardRadius, kCardRadius);
}

void CustomSnackBar::mousePressEvent(QMouseEvent* event) {
  dragStart_ = event->globalPosition();
  swiped_ = false;
}

void CustomSnackBar::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStart_ || swiped_) return;
  const double dy = event->globalPosition().y() - dragStart_->y();
  // The smaller limit wins: a card 60 high goes after more than 20 pixels, one 90 high after more
  // than 24. Upward moves give a negative dy and do not count.
  if (dy > std::min<double>(kSwipeDistance, height() / 3.0)) {
    swiped_ = true;
    emit hideRequested(SnackBarClosedReason::swipe);
  }
}

void CustomSnackBar::mouseReleaseEvent(QMouseEvent* event) {
  // The exchange ends the drag on every path, so later moves are ignored until the next press.
  const std::optional<QPointF> start = std::exchange(dragStart_, std::nullopt);
  if (!start || std::exchange(swiped_, false)) return;
  // Not a swipe: a click on the card is a click on what lies under it.
  if ((event->globalPosition() - *start).manhattanLength() > QApplication::startDragDistance()) return;
  // Guarded, because handling the press may delete the widget before its release is sent.
  QPointer<QWidget> target = widgetBelow(event->globalPosition());
  if (!target) return;
  const QPointF global = event->globalPosition();
  const QPointF local = target->mapFromGlobal(global);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, event->button(), event->button(), event->modifiers());
  QCoreApplication::sendEvent(target, &press);
  if (!target) return;
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, event->button(), event->buttons(),
                      event->modifiers());
  QCoreApplication::sendEvent(target, &release);
}

void CustomSnackBar::wheelEvent(QWheelEvent* event) {
  QWidget* target = widgetBelow(event->globalPosition());
  if (target == nullptr) {
    event->ignore();
    return;
  }
  // Deltas, phase and buttons are kept as they came, so touchpad scrolling stays fine-grained;
  // only the local position is converted.
  QWheelEvent forwarded(target->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->pixelDelta(),
                        event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted());
  QCoreApplication::sendEvent(target, &forwarded);
}

// Finds what the pointer would hit without the card. childAt() skips widgets that are transparent
// for mouse events, so the card is made so for the lookup and then gets its former setting back. A
// miss gives the window itself; null means the card is its own window, where forwarding would come
// straight back to it.
QWidget* CustomSnackBar::widgetBelow(const QPointF& globalPosition) const {
  QWidget* top = window();
  if (top == nullptr || top == this) return nullptr;
  auto* self = const_cast<CustomSnackBar*>(this);
  const bool transparent = testAttribute(Qt::WA_TransparentForMouseEvents);
  self->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  QWidget* below = top->childAt(top->mapFromGlobal(globalPosition).toPoint());
  self->setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
  return below != nullptr ? below : top;
}

SnackBarHost::SnackBarHost(const UiContext& ui, QWidget* surface)
    : QObject(surface), ui_(ui), surface_(surface), entrance_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  surface_->installEventFilter(this);
  connectGuarded(entrance_, &AnimationController::valueChanged, this, "entrance valueChanged", [this](double v) {
    // finish() clears the effect, while the controller lives on for the next card.
    if (!effect_) return;
    effect_->setOpacity(v);
    // The shift falls from half the card's height at 0 to nothing at 1, and runs back on the exit.
    effect_->setShiftFraction(0.5 * (1.0 - v));
  });
  connectGuarded(entrance_, &AnimationController::finished, this, "entrance finished", [this] {
    // The entrance finishes too; only an exit may remove the card.
    if (leaving_) finish(leaveReason_);
  });
}

SnackBarHost::~SnackBarHost() = default;

bool SnackBarHost::isAnimating() const { return entrance_->isAnimating(); }

// Takes a card that is not the current one: that one is finished first, without its exit
// animation, and scheduled for deletion. Its closed() is emitted before the new card is in place.
void SnackBarHost::showSnackBar(CustomSnackBar* bar) {
  removeCurrentSnackBar();
  current_ = bar;
  leaving_ = false;
  bar->setParent(surface_);
  effect_ = new TransformEffect(bar);
  bar->setGraphicsEffect(effect_);
  connectGuarded(bar, &CustomSnackBar::hideRequested, this, "bar hideRequested",
                 [this, bar](SnackBarClosedReason reason) {
                   // A replaced card lives until its deferred deletion; its late requests must not
                   // close the successor.
                   if (current_ == bar) hideCurrentSnackBar(reason);
                 });
  // Needs current_ and the parent set above; placing before show() avoids a first frame at the
  // wrong spot.
  place();
  bar->show();
  bar->raise();
  entrance_->setValue(0.0);
  entrance_->animateTo(1.0, motion::kSnackEnter, curves::fastOutSlowIn);
  // Counts from the start of the entrance, so that animation is part of the duration.
  timer_ = ui_.timers.startTimer(bar->duration(), [this] { hideCurrentSnackBar(SnackBarClosedReason::timeout); });
}

// The text is resolved first and parsed for markup after, so markup in the resolved message
// counts. The card gets a close button and no action.
void SnackBarHost::showInfoSnackBar(const QString& text, AppSnackKind kind) {
  const QString resolved = ui_.resolveMessage(text);
  auto* label = new MarkupLabel(ui_.parseMarkup(resolved), 600);
  showSnackBar(new CustomSnackBar(ui_, label, kind, std::nullopt, kExtensionDuration, true));
}

void SnackBarHost::removeCurrentSnackBar() {
  if (!current_) return;
  finish(SnackBarClosedReason::remove);
}

// The first reason wins: while the card leaves, later requests are ignored.
void SnackBarHost::hideCurrentSnackBar(SnackBarClosedReason reason) {
  if (!current_ || leaving_) return;
  timer_.cancel();
  // Both fields are set before the exit starts, since the finished handler reads them.
  leaving_ = true;
  leaveReason_ = reason;
  entrance_->animateTo(0.0, motion::kSnackExit, curves::fastOutSlowIn);
}

void SnackBarHost::finish(SnackBarClosedReason reason) {
  timer_.cancel();
  entrance_->stop();
  leaving_ = false;
  effect_ = nullptr;
  if (CustomSnackBar* bar = current_) {
    // Cleared before closed() is emitted, so a listener finds no current card. deleteLater() is
    // needed because this can run inside one of the card's own signals.
    current_ = nullptr;
    bar->hide();
    bar->deleteLater();
    emit closed(reason);
  }
}

void SnackBarHost::place() {
  if (!current_) return;
  // On a 400 by 800 surface a card 56 high lands at x 16, y 728, with width 368.
  const int width = surface_->width() - 2 * kMargin;
  // Wrapping text needs a height for this width; a layout without such content returns -1, and the
  // size hint decides.
  const int height = current_->heightForWidth(width) > 0 ? current_->heightForWidth(width)
                                                          : current_->sizeHint().height();
  current_->setGeometry(kMargin, surface_->height() - kMargin - height, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == surface_ && event->type() == QEvent::Resize) place();
  // Whatever else is added to the surface (a sheet), the snack bar stays on top.
  if (watched == surface_ && event->type() == QEvent::ChildAdded && current_) {
    // Queued, so it runs after the child has been fully added. The card is the context object, so
    // a pending call is dropped if the card is deleted first.
    QMetaObject::invokeMethod(current_.data(), &QWidget::raise, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tovrin
