#include "widgets/glyph_icon.h"

#include "common/theme/app_icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace tovrin {

QIcon glyphIcon(char32_t codepoint, const QColor& color, int size) {
  // Drawn at twice the size so the icon stays sharp on high-density screens.
  constexpr int kScale = 2;
  QPixmap pixmap(size * kScale, size * kScale);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(app_icons::kIconFontFamily);
    font.setPixelSize(size * kScale);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, IconGlyph{app_icons::kIconFontFamily, codepoint}.text());
  }
  pixmap.setDevicePixelRatio(kScale);
  return QIcon(pixmap);
}

}  // namespace tovrin
