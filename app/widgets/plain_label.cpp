/*
 * Makes a label, fixing its format before the text is set.
 */
#include "widgets/plain_label.h"

namespace tovrin {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace tovrin
