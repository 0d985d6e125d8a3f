#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace tovrin {

// The bar at the top of a bottom sheet: 44 by 4 with round ends.
class SheetDragHandle : public QWidget {
  Q_OBJECT
 public:
  explicit SheetDragHandle(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The close button of sheets: 36 by 36, corner radius 14, a 1-pixel border and a close
// icon of 18. One accessible button with the localised close label.
class SheetCloseButton : public QAbstractButton {
  Q_OBJECT
 public:
  SheetCloseButton(const QString& accessibleLabel, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool hovered_ = false;
};

}  // namespace tovrin
