#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace tovrin {

// One line of plain text that shrinks its type until the whole text fits its width, and never
// grows past its base size: a long value (a report number, a code) stays whole and selectable
// instead of being cut or pushing its card wider.
class FitWidthLabel final : public QLabel {
  Q_OBJECT
 public:
  // No text is drawn smaller than this; below it the text may run past the edge.
  static constexpr int kMinPixelSize = 9;

  FitWidthLabel(const QFont& base, QColor colour, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  int fittedPixelSize() const { return fitted_; }

  // Narrow: the layout may give it less than the text needs at the base size.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();

  QFont base_;
  QColor colour_;
  int fitted_ = 0;
};

}  // namespace tovrin
