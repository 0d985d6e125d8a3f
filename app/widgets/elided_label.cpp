/*
 * Keeps the whole text in fullText_ and gives QLabel only the part that fits. elide() recomputes
 * that part whenever the text, the width, or the font or style changes, so text() may be the cut
 * version and fullText() is the one to read.
 */
#include "widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace tovrin {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored lets the layout make the label narrower than its hint, so a long text cannot push its
  // neighbours out.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  // Line breaks would make a second line that a one-line label cannot show.
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (flat == fullText_ && !fullText_.isEmpty()) return;
  fullText_ = flat;
  setAccessibleName(fullText_);
  elide();
  updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(QStringLiteral("…")) + contentsMargins().left() + contentsMargins().right(),
          QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // Measured from the whole text, not the shown one: a label once cut would otherwise ask only for
  // its cut width.
  return {fm.horizontalAdvance(fullText_) + contentsMargins().left() + contentsMargins().right(),
          QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A style sheet or font set after the text changes the width the text needs.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLabel::elide() {
  const int available = contentsRect().width();
  const QString shown =
      available > 0 ? fontMetrics().elidedText(fullText_, Qt::ElideRight, available) : fullText_;
  // QLabel::setText can trigger a new layout pass, so an unchanged result is not set again during
  // resizes.
  if (shown != text()) setText(shown);
  setToolTip(shown != fullText_ ? fullText_ : QString());
}

}  // namespace tovrin
