/*
 * Runs a looping strip of cards from two coordinates: `position_`, an unbounded page number that
 * may be fractional or negative, and `pageIndex_`, the settled item. setItems() feeds
 * rebuildContent(), which builds one hidden widget per key and has renderCards() turn each into a
 * pixmap. Timer ticks and drags change only `position_`, and paintContent() draws from the pixmaps
 * meanwhile. When a slide ends, onPositionSettled() wraps the position into `pageIndex_`, and
 * settle() puts the one live card back. Code that starts motion has to hide the live card first,
 * or it would stand still over the moving pixmaps.
 */
#include "widgets/banner_carousel.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "common/theme/state_colors.h"
#include "widgets/navigator.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace tovrin {

namespace {
// The heights add up: 12 above the cards plus the area of 88 make 100, and the area is the card
// 76, the gap 6 and the dot 6. Change one and the sums have to be kept, or the dots are cut off.
constexpr int kStripHeight = 100;
constexpr int kTopGap = 12;
constexpr int kAreaHeight = 88;
constexpr int kCardHeight = 76;
constexpr int kCardInset = 20;
constexpr int kIndicatorGap = 6;
constexpr int kDot = 6;
constexpr int kDotSpacing = 5;
// Incoming content starts 4 % of its height above its place.
constexpr double kSwitchShift = 0.04;
// A press that moves further than this becomes a drag.
constexpr double kDragSlop = 8;
// A released drag past this share of a page turns to the neighbour.
constexpr double kTurnShare = 0.2;
const QColor kDotInactive = argb(0xFF334155);
const QColor kDotActive = argb(0xFF60A5FA);

// Draws in logical pixels onto a pixmap sized in device pixels: at a ratio of 2 the dot of 6 takes
// 12 by 12. paintContent() has to scale its source rectangles by the same ratio.
QPixmap dotPixmap(const QColor& color, qreal dpr) {
  QPixmap pm(QSize(kDot, kDot) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, kDot, kDot));
  return pm;
}

// C++ keeps the sign of the dividend in a remainder, so n is added before the second one: wrap(-1,
// 3) goes -1, 2, 2. With no items it gives 0, which is then no valid index.
int wrap(int i, int n) { return n > 0 ? ((i % n) + n) % n : 0; }

}  // namespace

// The leading # is optional, and a length other than 6 or 8 digits gives no colour. Six digits get
// full alpha in front; with eight the last two move to the front, so "#11223380" becomes
// "80112233", the order fromRgba() reads.
std::optional<QColor> parseMobileAppBannerColor(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString s = text->trimmed();
  if (s.startsWith(u'#')) s.remove(0, 1);
  if (s.size() == 6) {
    s.prepend(QStringLiteral("FF"));
  } else if (s.size() == 8) {
    s = s.right(2) + s.left(6);  // RRGGBBAA -> AARRGGBB
  } else {
    return std::nullopt;
  }
  const auto value = parseHexDigits(s);
  if (!value) return std::nullopt;
  return QColor::fromRgba(static_cast<QRgb>(*value));
}

MobileAppBannerCarousel::MobileAppBannerCarousel(const UiContext& ui, Options options, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      options_(options),
      height_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      slide_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      fade_(new AnimationController(ui.clock, ui.timers, ui.motion, this)),
      worm_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  // The dot stretches across a few pixels: a soft motion.
  worm_->setFrameInterval(motion::kSoftFrameInterval);
  setObjectName(QStringLiteral("mobile-app-banner-carousel"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // The strip filters its own events too, so a press beside the cards takes the same path through
  // eventFilter() as one on a card.
  installEventFilter(this);
  activeDot_ = dotPixmap(kDotActive, devicePixelRatioF());
  inactiveDot_ = dotPixmap(kDotInactive, devicePixelRatioF());
  // Set before the signals are connected, and the widget's height is set directly: a new strip has
  // its height at once and doesn't grow into it.
  height_->setValue(targetHeight());
  setFixedHeight(targetHeight());
  connectGuarded(height_, &AnimationController::valueChanged, this, "height valueChanged",
                 [this](double h) { setFixedHeight(qRound(h)); });
  // A slide moves the cards only; the dots change when it settles.
  connectGuarded(slide_, &AnimationController::valueChanged, this, "slide valueChanged", [this](double p) {
    position_ = p;
    update(cardRowRect());
  });
  connectGuarded(slide_, &AnimationController::finished, this, "slide finished", [this] { onPositionSettled(); });
  connect(fade_, &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
  // The snapshot goes first: paintFrame() takes its opacity from the fade for as long as
  // `outgoing_` is set.
  connectGuarded(fade_, &AnimationController::finished, this, "fade finished", [this] {
    outgoing_ = QPixmap();
    settle();
  });
  connectGuarded(worm_, &AnimationController::valueChanged, this, "worm valueChanged",
                 [this] { update(indicatorRect()); });
}

MobileAppBannerCarousel::~MobileAppBannerCarousel() = default;

int MobileAppBannerCarousel::targetHeight() const {
  return options_.showWhenEmpty || !keys_.isEmpty() ? kStripHeight : 0;
}

bool MobileAppBannerCarousel::isAnimating() const {
  return height_->isAnimating() || slide_->isAnimating() || fade_->isAnimating() || worm_->isAnimating();
}

// Can be null with cards present as well, since the entries are QPointers and a card may have been
// deleted elsewhere.
QWidget* MobileAppBannerCarousel::currentCard() const {
  if (cards_.empty()) return nullptr;
  return cards_[static_cast<std::size_t>(wrap(pageIndex_, static_cast<int>(cards_.size())))];
}

QRect MobileAppBannerCarousel::cardRect() const {
  return QRect(kCardInset, kTopGap, std::max(0, width() - 2 * kCardInset), kCardHeight);
}

QRect MobileAppBannerCarousel::cardRowRect() const { return QRect(0, kTopGap, width(), kCardHeight); }

QRect MobileAppBannerCarousel::indicatorRect() const {
  return QRect(0, kTopGap + kCardHeight + kIndicatorGap, width(), kDot);
}

// The first key decides whether this is the same carousel: if it stays, the position is kept,
// otherwise paging starts again at 0. A cross-fade runs only for changed keys on a visible strip
// that has a width; otherwise the new cards appear at once.
void MobileAppBannerCarousel::setItems(const QStringList& keys, std::function<QWidget*(int)> builder,
                                       Options options) {
  const QStringList oldKeys = keys_;
  const bool sameFirst = !oldKeys.isEmpty() && !keys.isEmpty() && oldKeys.first() == keys.first();
  const bool changed = oldKeys != keys;
  options_ = options;
  keys_ = keys;
  builder_ = std::move(builder);

  // The page index survives only behind the same first item and within the new count.
  const int oldIndex = pageIndex_;
  if (keys.isEmpty() || !sameFirst || pageIndex_ >= keys.size()) pageIndex_ = 0;
  if (!sameFirst) position_ = 0;
  if (pageIndex_ != oldIndex) emit pageChanged(pageIndex_);

  const int target = targetHeight();
  if (target != height()) height_->animateTo(target, motion::kCarouselStripResize, curves::easeOutCubic);

  rebuildContent(changed && isVisible() && width() > 0, sameFirst);
}

void MobileAppBannerCarousel::rebuildContent(bool crossFade, bool keepCarousel) {
  // Has to come before the cards and pixmaps are cleared, as the snapshot is painted from them.
  if (crossFade) outgoing_ = renderContent(position_, pageIndex_);
  for (auto& card : cards_) {
    // Deferred, so a card whose own event handler led to this call lives until control is back in
    // the event loop.
    if (card) card->deleteLater();
  }
  cards_.clear();
  cardPixmaps_.clear();
  delete emptyPlaceholder_;
  emptyPlaceholder_ = nullptr;
  slide_->stop();
  worm_->stop();
  if (!keepCarousel) advanceTimer_.cancel();
  // The slide may have been stopped between two pages; rounding leaves the strip resting on a
  // whole one.
  position_ = std::round(position_);

  if (keys_.isEmpty()) {
    if (options_.showWhenEmpty) {
      emptyPlaceholder_ = new QWidget(this);
      emptyPlaceholder_->setObjectName(QStringLiteral("empty-mobile-app-banners"));
      emptyPlaceholder_->setGeometry(0, kTopGap, width(), kAreaHeight);
      emptyPlaceholder_->show();
    }
  } else {
    for (int i = 0; i < keys_.size(); ++i) {
      QWidget* card = builder_ ? builder_(i) : nullptr;
      // A blank widget stands in for a card the builder didn't deliver, so that indexes into
      // `cards_` and `keys_` stay the same.
      if (!card) card = new QWidget;
      card->setParent(this);
      card->hide();
      watchPointer(card);
      cards_.emplace_back(card);
    }
    renderCards();
  }
  if (crossFade && !outgoing_.isNull()) {
    // During the fade both contents are pixmaps, because a live child widget would ignore the
    // opacity and shift that paintFrame() applies.
    setCardsLive(false);
    fade_->setValue(0.0);
    fade_->animateTo(1.0, motion::kCarouselSwitch, curves::linear);
  } else {
    outgoing_ = QPixmap();
    settle();
  }
  if (isVisible()) startAdvanceTimer();
  update();
}

void MobileAppBannerCarousel::renderCards() {
  // Rendering a child delivers pending resize events, which come back here.
  if (renderingCards_) return;
  renderingCards_ = true;
  cardPixmaps_.clear();
  const QRect r = cardRect();
  const qreal dpr = devicePixelRatioF();
  for (auto& card : cards_) {
    QPixmap pm(r.size() * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    if (card) {
      card->setGeometry(r);
      // A hidden card may still have its layout pending; activating it puts the children in place
      // for the new geometry before they are rendered.
      if (card->layout()) card->layout()->activate();
      // Without the window background flag, whatever the card leaves unpainted stays transparent
      // and shows the backdrop.
      card->render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // Pushed for a deleted card too, to keep the pixmaps at the same indexes as the cards.
    cardPixmaps_.push_back(pm);
  }
  renderingCards_ = false;
}

// Shows at most one card, the current one, and hides the rest; with false it hides them all and
// leaves the drawing to the pixmaps.
void MobileAppBannerCarousel::setCardsLive(bool live) {
  QWidget* current = currentCard();
  for (auto& card : cards_) {
    if (!card) continue;
    const bool show = live && card == current;
    if (show) card->setGeometry(cardRect());
    card->setVisible(show);
  }
}

// Each end of a motion calls this, and it does nothing while another is still going on. If a fade
// ends during a slide, the live card returns only when the slide ends.
void MobileAppBannerCarousel::settle() {
  if (fade_->isAnimating() || slide_->isAnimating() || dragging_) return;
  setCardsLive(true);
  update();
}

void MobileAppBannerCarousel::onPositionSettled() {
  const int n = static_cast<int>(cards_.size());
  // The position itself isn't wrapped back: with three cards, 3.0 gives index 0 and -1.0 gives
  // index 2, while `position_` keeps counting. A drag that sprang back gives the old index, so no
  // dot moves and no signal goes out.
  const int index = wrap(static_cast<int>(std::lround(position_)), n);
  if (index != pageIndex_) {
    wormFrom_ = pageIndex_;
    wormTo_ = index;
    pageIndex_ = index;
    worm_->setValue(0.0);
    worm_->animateTo(1.0, motion::kIndicatorMove, curves::easeInOut);
    emit pageChanged(index);
  }
  settle();
}

void MobileAppBannerCarousel::slideTo(double target, std::chrono::microseconds duration) {
  setCardsLive(false);
  // Drags write `position_` alone, so the controller may still hold the end of the last slide and
  // would start from there.
  slide_->setValue(position_);
  slide_->animateTo(target, duration, curves::fastOutSlowIn);
}

void MobileAppBannerCarousel::startAdvanceTimer() {
  advanceTimer_.cancel();
  if (!options_.autoAdvance || cards_.size() < 2) return;
  advanceTimer_ = ui_.timers.startPeriodic(options_.advanceInterval, [this] { onAdvanceTick(); });
}

void MobileAppBannerCarousel::onAdvanceTick() {
  // The timer is periodic, so a tick skipped here, under another route, needs no restart; the next
  // one tries again.
  if (const Navigator* nav = Navigator::of(this); nav && !nav->isTopRoute(this)) return;
  if (dragging_) return;
  // Rounded first, so a tick always aims at a whole page. From the last of three cards, 2, it goes
  // to 3, which is drawn as card 0 and makes the loop seamless.
  slideTo(std::round(position_) + 1.0, options_.slideDuration);
}

// Mouse events go to the innermost widget first, so every descendant is watched. Children added to
// a card after this call are not.
void MobileAppBannerCarousel::watchPointer(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

// Presses and plain taps pass on, so buttons in a card still work. Moves of a drag and the release
// that ends it are swallowed, so the card doesn't take them for a click.
bool MobileAppBannerCarousel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      pointerDown(static_cast<QMouseEvent*>(event)->globalPosition());
      break;
    case QEvent::MouseMove:
      pointerMove(static_cast<QMouseEvent*>(event)->globalPosition());
      if (dragging_) return true;
      break;
    case QEvent::MouseButtonRelease: {
      // Read before pointerUp(), which clears the flag.
      const bool wasDragging = dragging_;
      pointerUp();
      if (wasDragging) return true;
      break;
    }
    case QEvent::UngrabMouse:
      // The grab can be lost without a release; that ends the press like one. After a normal
      // release `pressAt_` is empty and nothing happens twice.
      if (pressAt_) pointerUp();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void MobileAppBannerCarousel::pointerDown(QPointF global) {
  // Touching the strip pauses the automatic advance until the pointer goes up.
  advanceTimer_.cancel();
  pressAt_ = global;
  pressPosition_ = position_;
  dragging_ = false;
}

void MobileAppBannerCarousel::pointerMove(QPointF global) {
  if (!pressAt_ || cards_.size() < 2) return;
  const double dx = global.x() - pressAt_->x();
  if (!dragging_ && std::abs(dx) > kDragSlop) {
    dragging_ = true;
    slide_->stop();
    setCardsLive(false);
  }
  if (dragging_) {
    // Counted from the press, with a move to the left going forward: 90 pixels left on a strip 360
    // wide turn 0 into 0.25.
    position_ = pressPosition_ - dx / std::max(1, width());
    update();
  }
}

void MobileAppBannerCarousel::pointerUp() {
  // An ignored release travels on to the parent and may pass the filter again; the later calls
  // find no press and stop here.
  if (!pressAt_) return;
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    const double moved = position_ - pressPosition_;
    double target = std::round(position_);
    // Helps only a drag that rounding would send back: 0.25 from page 0 rounds to 0 and is pushed
    // to 1, 0.6 already rounds to 1, and 0.1 returns to 0.
    if (std::abs(moved) > kTurnShare && target == std::round(pressPosition_)) {
      target += moved > 0 ? 1.0 : -1.0;
    }
    slideTo(target, motion::kCarouselSettle);
  }
  // Pointer up or cancel, drag or plain tap: the advance starts again with a full period.
  if (isVisible()) startAdvanceTimer();
}


void MobileAppBannerCarousel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (emptyPlaceholder_) emptyPlaceholder_->setGeometry(0, kTopGap, width(), kAreaHeight);
  // Only the width shapes a card, so the height animation, which resizes the strip on each step,
  // doesn't render them again.
  if (!cards_.empty() && event->size().width() != event->oldSize().width()) {
    renderCards();
    settle();
  }
}

void MobileAppBannerCarousel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startAdvanceTimer();
  settle();
}

void MobileAppBannerCarousel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  advanceTimer_.cancel();
}

void MobileAppBannerCarousel::setPositionForTest(double position) {
  position_ = position;
  setCardsLive(false);
}

void MobileAppBannerCarousel::setBackdrop(BackdropPainter paintBehind) {
  paintBehind_ = std::move(paintBehind);
  // Opaque is a promise to Qt that paintEvent() fills the whole exposed region, so the function
  // given has to cover all of it. An empty function takes the promise back.
  setAttribute(Qt::WA_OpaquePaintEvent, static_cast<bool>(paintBehind_));
  update();
}

void MobileAppBannerCarousel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (paintBehind_) paintBehind_(painter, event->region());
  paintFrame(painter);
}

void MobileAppBannerCarousel::paintFrame(QPainter& painter) {
  // The shift is at most 0.04 of 88, about 3.5 pixels. With no fade and no snapshot the factor is
  // 1, and the content is drawn in place.
  const double f = fade_->isAnimating() || !outgoing_.isNull() ? fade_->value() : 1.0;
  if (!outgoing_.isNull() && f < 1.0) {
    // Outgoing content leaves upwards while fading out (ease-in-cubic).
    const double out = curves::easeInCubic(1.0 - f);
    painter.setOpacity(out);
    painter.drawPixmap(QPointF(0, -(1.0 - out) * kSwitchShift * kAreaHeight), outgoing_);
  }
  // Incoming content comes down from 4 % above its place while fading in (ease-out-cubic).
  const double in = curves::easeOutCubic(f);
  painter.setOpacity(in);
  painter.translate(0, -(1.0 - in) * kSwitchShift * kAreaHeight);
  paintContent(painter, position_, worm_->isAnimating() ? worm_->value() : 1.0);
  // Drops every transform, including one the caller had set, so the painter doesn't come back in
  // its former state.
  painter.resetTransform();
  painter.setOpacity(1.0);
}

QPixmap MobileAppBannerCarousel::renderContent(double position, int) const {
  const qreal dpr = devicePixelRatioF();
  // At least one pixel each way, since a strip of height 0 would give a null pixmap that can't be
  // painted on.
  QPixmap pm(QSize(std::max(1, width()), std::max(1, height())) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  if (!cards_.empty() && cardPixmaps_.size() == cards_.size()) paintContent(p, position, 1.0);
  return pm;
}

// Paints cards and dots from the cached pixmaps; no allocation happens here, so a frame
// of a slide costs a few blits.
void MobileAppBannerCarousel::paintContent(QPainter& painter, double position, double indicatorT) const {
  const int n = static_cast<int>(cardPixmaps_.size());
  if (n == 0) return;
  const QRect card = cardRect();
  // A single card has no dots and doesn't follow the position.
  if (n == 1) {
    painter.drawPixmap(card.topLeft(), cardPixmaps_[0]);
    return;
  }
  const bool live = !cards_.empty() && currentCard() && currentCard()->isVisible();
  const double w = width();
  // At most two pages are in view. At 1.25 and width 360, page 1 lies at x = -70 and page 2 at
  // 290. Floor, unlike a cast, also picks the right pair below zero: -0.25 gives -1 and 0.
  const int first = static_cast<int>(std::floor(position));
  for (int page = first; page <= first + 1; ++page) {
    const double x = (page - position) * w + card.left();
    if (x >= w || x + card.width() <= 0) continue;
    const int item = wrap(page, n);
    if (live && page == static_cast<int>(std::lround(position))) continue;  // the widget draws itself
    painter.drawPixmap(QPointF(x, card.top()), cardPixmaps_[static_cast<std::size_t>(item)]);
  }

  // Dots, and the active one stretching from its old place to its new one ("worm").
  const int total = n * kDot + (n - 1) * kDotSpacing;
  const double left = (w - total) / 2.0;
  const double y = kTopGap + kCardHeight + kIndicatorGap;
  for (int i = 0; i < n; ++i) painter.drawPixmap(QPointF(left + i * (kDot + kDotSpacing), y), inactiveDot_);
  const double from = left + wormFrom_ * (kDot + kDotSpacing);
  // At rest the dot follows `pageIndex_`, because setItems() can change the index without touching
  // `wormTo_`.
  const double to = left + (indicatorT >= 1.0 ? pageIndex_ : wormTo_) * (kDot + kDotSpacing);
  const double t = std::clamp(indicatorT, 0.0, 1.0);
  // First half: the leading edge travels; second half: the trailing edge follows.
  const double lead = t < 0.5 ? from + (to - from) * (t * 2.0) : to;
  const double trail = t < 0.5 ? from : from + (to - from) * ((t - 0.5) * 2.0);
  const double a = std::min(lead, trail);
  const double b = std::max(lead, trail);
  const double half = kDot / 2.0;
  // The dot is cut into a left and a right half with a bar between them; at rest the halves meet
  // and form the whole dot. Source rectangles count device pixels, so they are scaled by the
  // ratio.
  painter.drawPixmap(QPointF(a, y), activeDot_, QRectF(0, 0, half * activeDot_.devicePixelRatio(), kDot * activeDot_.devicePixelRatio()));
  painter.drawPixmap(QPointF(b + half, y), activeDot_,
                     QRectF(half * activeDot_.devicePixelRatio(), 0, half * activeDot_.devicePixelRatio(),
                            kDot * activeDot_.devicePixelRatio()));
  if (b > a) painter.fillRect(QRectF(a + half, y, b - a, kDot), kDotActive);
}

}  // namespace tovrin
