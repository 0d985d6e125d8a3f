#pragma once

#include "widgets/backdrop_cache.h"
#include "widgets/ui_context.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

class AnimationController;

// Reads a banner colour: "#RRGGBB" or "#RRGGBBAA" (alpha last), blanks around ignored.
std::optional<QColor> parseMobileAppBannerColor(const std::optional<QString>& text);

// A strip of cards that pages by itself, with a dot indicator. The strip takes 100 pixels
// when it shows anything (or when asked to keep its space), pages loop endlessly, and the
// automatic advance pauses while touched and while another route covers the page.
//
// Drawing: cards are rendered once into pixmaps; while sliding or cross-fading the strip
// only blits them, and the live card widget is shown again when the strip settles.
class MobileAppBannerCarousel : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool showWhenEmpty = false;
    bool autoAdvance = false;
    std::chrono::milliseconds advanceInterval{5000};
    std::chrono::milliseconds slideDuration{600};
  };

  MobileAppBannerCarousel(const UiContext& ui, Options options, QWidget* parent = nullptr);
  ~MobileAppBannerCarousel() override;

  // New items: their keys in order and a builder of one card by index.
  void setItems(const QStringList& keys, std::function<QWidget*(int index)> builder, Options options);
  template <class T>
  void setItems(const std::vector<T>& items, const std::function<QString(const T&)>& itemKey,
                const std::function<QWidget*(const T&)>& itemBuilder, Options options) {
    QStringList keys;
    for (const T& item : items) keys.append(itemKey(item));
    setItems(keys, [items, itemBuilder](int i) { return itemBuilder(items[static_cast<std::size_t>(i)]); },
             options);
  }

  // Paints the screen behind the strip. With it the strip is opaque: a frame of a turn repaints the
  // strip alone instead of every widget under it.
  void setBackdrop(BackdropPainter paintBehind);

  int currentIndex() const { return pageIndex_; }
  double position() const { return position_; }
  int targetHeight() const;
  bool hasAdvanceTimer() const { return advanceTimer_.isActive(); }
  bool isAnimating() const;
  QString signature() const { return keys_.join(QLatin1Char('|')); }
  // The live card of the current page (null while empty).
  QWidget* currentCard() const;

  // One frame of the strip into painter (what paintEvent draws); for the bench.
  void paintFrame(QPainter& painter);
  // Moves the slide along without the ticker (bench and tests of the drawing).
  void setPositionForTest(double position);

 signals:
  void pageChanged(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildContent(bool crossFade, bool keepCarousel);
  void renderCards();
  void settle();
  void startAdvanceTimer();
  void onAdvanceTick();
  void slideTo(double target, std::chrono::microseconds duration);
  void setCardsLive(bool live);
  void onPositionSettled();
  QRect cardRect() const;
  // The strip's card row and its row of dots: what a slide and a move of the dot repaint.
  QRect cardRowRect() const;
  QRect indicatorRect() const;
  QPixmap renderContent(double position, int indicatorIndex) const;
  void paintContent(QPainter& painter, double position, double indicatorT) const;
  void watchPointer(QWidget* widget);
  void pointerDown(QPointF global);
  void pointerMove(QPointF global);
  void pointerUp();

  const UiContext& ui_;
  Options options_;
  QStringList keys_;
  std::function<QWidget*(int)> builder_;
  std::vector<QPointer<QWidget>> cards_;
  std::vector<QPixmap> cardPixmaps_;
  QWidget* emptyPlaceholder_ = nullptr;
  int pageIndex_ = 0;
  double position_ = 0;

  AnimationController* height_;
  AnimationController* slide_;
  AnimationController* fade_;
  AnimationController* worm_;
  int wormFrom_ = 0;
  int wormTo_ = 0;
  QPixmap outgoing_;
  QPixmap activeDot_;
  QPixmap inactiveDot_;
  tovrin::TimerHandle advanceTimer_;
  BackdropPainter paintBehind_;
  std::optional<QPointF> pressAt_;
  double pressPosition_ = 0;
  bool dragging_ = false;
  bool renderingCards_ = false;
};

}  // namespace tovrin
