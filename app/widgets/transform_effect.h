#pragma once

#include <QGraphicsEffect>

namespace tovrin {

// Draws its widget faded, shifted down and scaled about the centre. At rest (opacity 1,
// no shift, scale 1) it is disabled, so the widget is drawn directly, as without an effect.
class TransformEffect : public QGraphicsEffect {
  Q_OBJECT
 public:
  explicit TransformEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) { setEnabled(false); }

  void setOpacity(double opacity);
  void setScale(double scale);
  // Shift down as a fraction of the widget's height.
  void setShiftFraction(double fraction);
  // Shift right as a fraction of the widget's width.
  void setShiftXFraction(double fraction);
  double opacity() const { return opacity_; }
  double scale() const { return scale_; }
  double shiftFraction() const { return shift_; }
  double shiftXFraction() const { return shiftX_; }
  bool atRest() const { return opacity_ >= 1.0 && scale_ == 1.0 && shift_ == 0.0 && shiftX_ == 0.0; }

 protected:
  void draw(QPainter* painter) override;

 private:
  void changed();

 private:
  double opacity_ = 1.0;
  double scale_ = 1.0;
  double shift_ = 0.0;
  double shiftX_ = 0.0;
};

}  // namespace tovrin
