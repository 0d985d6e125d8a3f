#pragma once

#include <QObject>

namespace tovrin {

// How much larger than standard the user wants text, as the system's text size says (1 is the
// standard size; the desktop's accessibility setting or a larger default font raise it). Layouts
// that stop fitting under larger text read it and follow its changes.
class TextScale final : public QObject {
  Q_OBJECT
 public:
  explicit TextScale(double factor = 1.0, QObject* parent = nullptr);

  double factor() const { return factor_; }
  // Text of `size` logical pixels at this scale.
  double scale(double size) const { return size * factor_; }
  void setFactor(double factor);

  // The system's factor: its general font against the size a desktop uses at the standard text
  // size. Never below 1: a smaller system font does not make the application's text smaller.
  static double fromSystemFont();

 signals:
  void changed(double factor);

 private:
  double factor_;
};

}  // namespace tovrin
