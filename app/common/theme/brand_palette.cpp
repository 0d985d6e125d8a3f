/*
 * Holds the brand's colours as hex text and parses them anew on each call, with the same colour as
 * the fallback.
 */
#include "common/theme/brand_palette.h"

#include "common/theme/state_colors.h"

namespace tovrin {

QColor BrandPalette::brandColor(QStringView text, QColor fallback) {
  QString s = text.trimmed().toString();
  // "#38BDF8" becomes FF38BDF8, opaque; "#8038BDF8" becomes FF8038BDF8, whose leading FF the
  // 32-bit mask below drops, leaving alpha 80.
  if (s.startsWith(u'#')) s.replace(0, 1, QStringLiteral("FF"));
  if (s.startsWith(QStringLiteral("0x"))) s.remove(0, 2);
  const auto value = parseHexDigits(s);
  if (!value) return fallback;
  return QColor::fromRgba(static_cast<QRgb>(*value & 0xFFFFFFFFu));
}

QColor BrandPalette::primary() { return brandColor(u"#38BDF8", argb(0xFF38BDF8)); }
QColor BrandPalette::primaryHover() { return brandColor(u"#7DD3FC", argb(0xFF7DD3FC)); }
QColor BrandPalette::primaryPressed() { return brandColor(u"#0EA5E9", argb(0xFF0EA5E9)); }
QColor BrandPalette::surface() { return brandColor(u"#0F172A", argb(0xFF0F172A)); }
QColor BrandPalette::background() { return brandColor(u"#0B1120", argb(0xFF0B1120)); }

}  // namespace tovrin
