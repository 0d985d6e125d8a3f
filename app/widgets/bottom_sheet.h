#pragma once

#include "widgets/navigator.h"

namespace tovrin {

class AnimationController;

// A modal bottom sheet over the navigator: a scrim, and a panel in the sheet colour with
// rounded top corners, an optional drag handle and the child, as tall as it needs up to
// the navigator's height.
class BottomSheetRoute : public QWidget {
  Q_OBJECT
 public:
  BottomSheetRoute(const UiContext& ui, QWidget* child, SheetOptions options, QWidget* parent);

  // The panel's height for a content height within the available height.
  static int sheetHeight(int contentHeight, int available) { return std::clamp(contentHeight, 0, available); }

  void animateIn();
  // Slides out, then emits dismissed/closed.
  void animateOut();
  QWidget* panel() const { return panel_; }
  // Escape and a tap on the scrim close it.
  bool isDismissible() const { return options_.isDismissible; }
  double progress() const;
  bool isAnimating() const;

 signals:
  // The user dismissed it (scrim tap or drag).
  void dismissRequested();
  void exitFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutPanel();

  const UiContext& ui_;
  SheetOptions options_;
  QWidget* panel_;
  AnimationController* progress_;
  double dragOffset_ = 0;
  std::optional<double> dragStartY_;
  bool leaving_ = false;
};

}  // namespace tovrin
