#pragma once

#include "common/theme/app_icons.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace tovrin {


// One icon glyph in a colour and size (logical pixels, times the text scale factor).
class CustomIcon : public QWidget {
  Q_OBJECT
 public:
  CustomIcon(AppIcon icon, QColor color, int size, QWidget* parent = nullptr);
  // Size 24 in the theme's dark icon colour.
  static CustomIcon* medium(AppIcon icon, QWidget* parent = nullptr);

  void setColor(QColor color);
  QSize sizeHint() const override;

  static void paint(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color, int size);
  static inline double textScaleFactor = 1.0;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppIcon icon_;
  QColor color_;
  int size_;
};

}  // namespace tovrin
