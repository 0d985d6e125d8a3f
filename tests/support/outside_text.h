#pragma once

// Text from outside (the backend, the remote configuration, a link, the user) must reach the
// screen as the characters it is: a label that read it as markup would draw it bold or load the
// image it names.

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace tovrin::testsupport {

// Markup a hostile value would carry: a style and an image from the local disk.
inline const QString kMarkupValue = QStringLiteral("<b>Bold</b><img src=\"file:///etc/hostname\">");

// Whether the label draws its text as markup (as Qt decides it for the label's format).
inline bool drawsAsMarkup(const QLabel* label) {
  if (label->textFormat() == Qt::RichText) return true;
  return label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text());
}

}  // namespace tovrin::testsupport
