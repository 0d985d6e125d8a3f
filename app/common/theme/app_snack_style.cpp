/*
 * Builds the one snack bar theme from a fixed dark card and keeps the accents per kind apart, so a
 * bar's kind changes only its accent and the border mixed from it.
 */
#include "common/theme/app_snack_style.h"

namespace tovrin {

namespace {
const QColor kCard = argb(0xFF111827);
const QColor kCardBorder = argb(0xFF1E293B);
const QColor kContentText = argb(0xFFE2E8F0);
constexpr double kBorderAccentOpacity = 0.22;
}  // namespace

QColor AppSnackStyle::accent(AppSnackKind kind) {
  switch (kind) {
    case AppSnackKind::success:
      return argb(0xFF4ADE80);
    case AppSnackKind::error:
      return argb(0xFFF87171);
    case AppSnackKind::info:
      break;
  }
  // Info leaves the switch by break, so a value outside the enum also gets a colour here.
  return argb(0xFF38BDF8);
}

QColor AppSnackStyle::cardColor() { return kCard; }

QColor AppSnackStyle::borderColor(AppSnackKind kind) {
  // The accent at 22 % laid over the dark border: source-over by hand.
  const QColor top = withOpacity(accent(kind), kBorderAccentOpacity);
  const double a = top.alphaF();
  // For success, red is 74 * 0.22 + 30 * 0.78 = 39.68, so 40; the whole border comes to (40, 81,
  // 74), opaque.
  auto mix = [a](int over, int under) { return qRound(over * a + under * (1.0 - a)); };
  return QColor(mix(top.red(), kCardBorder.red()), mix(top.green(), kCardBorder.green()),
                mix(top.blue(), kCardBorder.blue()));
}

SnackBarThemeData AppSnackStyle::theme() {
  SnackBarThemeData t;
  t.background = kCard;
  t.actionText = accent(AppSnackKind::info);
  t.border = kCardBorder;
  TextStyle content;
  content.size = 14;
  content.weight = 500;
  content.height = 1.35;
  content.color = kContentText;
  t.content = content;
  t.elevation = 8;
  t.cornerRadius = 16;
  t.borderWidth = 1;
  t.inset = QMargins(16, 0, 16, 16);
  t.floating = true;
  return t;
}

}  // namespace tovrin
