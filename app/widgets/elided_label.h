#pragma once

#include <QLabel>
#include <QString>

namespace tovrin {

// One line of plain text cut with an ellipsis where it does not fit. For text that comes from
// outside (server names from the backend or from an import link): never read as markup, so a
// name cannot style itself or load an image. The whole text stays the accessible name and, while
// cut, the tooltip.
class ElidedLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }
  bool isElided() const { return text() != fullText_; }

  // Narrower than the text: the layout may give it less and the text is cut.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString fullText_;
};

}  // namespace tovrin
