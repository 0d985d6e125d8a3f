#pragma once

#include <QTimer>
#include <QWidget>

namespace tovrin {

// An indeterminate circular progress indicator. It animates only while it is visible, so a hidden
// window costs no wake-ups.
class CircularProgress final : public QWidget {
  Q_OBJECT
 public:
  explicit CircularProgress(QColor color, int diameter = 36, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  QTimer tick_;
  int angle_ = 0;
};

}  // namespace tovrin
