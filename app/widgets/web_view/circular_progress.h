#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tovrin {

// An indeterminate circular progress indicator: an arc that turns while the widget is shown.
// The timer runs only while it is visible.
class CircularProgress final : public QWidget {
  Q_OBJECT
 public:
  explicit CircularProgress(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isTurning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace tovrin
