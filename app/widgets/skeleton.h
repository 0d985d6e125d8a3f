#pragma once

#include "widgets/ui_context.h"

#include <QWidget>
#include <functional>

namespace tovrin {

class AnimationController;

// Owns the repeating 0 -> 1 shimmer (1400 ms a lap) and builds its content with it. The
// shimmer runs only while the wrapper is shown, so a hidden skeleton costs no timer.
class ShimmerWrapper : public QWidget {
  Q_OBJECT
 public:
  ShimmerWrapper(const UiContext& ui, const std::function<QWidget*(AnimationController&)>& builder,
                 QWidget* parent = nullptr);
  AnimationController& animation() { return *ctrl_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  AnimationController* ctrl_;
};

// A placeholder box filled with the shimmer's moving band.
class SkeletonBox : public QWidget {
  Q_OBJECT
 public:
  // width < 0: as wide as allowed.
  SkeletonBox(AnimationController& animation, int width, int height, double radius, QWidget* parent = nullptr);

  // The band's ends in the box's alignment coordinates (-1 left edge, +1 right edge).
  static std::pair<double, double> bandEnds(double v) { return {4 * v - 3, 4 * v - 1}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AnimationController& animation_;
  double radius_;
};

// A full-width dark card with a 1-pixel border and corner radius 20 around skeleton boxes.
class SkeletonCard : public QWidget {
  Q_OBJECT
 public:
  SkeletonCard(QWidget* child, QMargins insets, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The page background: a vertical gradient from near-black to dark navy.
class AppGradientBackground : public QWidget {
  Q_OBJECT
 public:
  explicit AppGradientBackground(QWidget* child, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A decorative glow: the soft shadow of an unfilled circle. The glow is rendered once into
// a pixmap and only blitted afterwards.
class AccentBubble : public QWidget {
  Q_OBJECT
 public:
  AccentBubble(int size, QColor color, double blurRadius, QWidget* parent = nullptr);

  // How far the glow reaches beyond the circle on each side.
  int glowMargin() const;
  static QImage renderGlow(int size, QColor color, double blurRadius);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
  QColor color_;
  double blurRadius_;
  QPixmap cache_;
};

}  // namespace tovrin
