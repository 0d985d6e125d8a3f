/*
 * Builds the small styled pieces of the purchase pages: coloured icon-font and text labels, and a
 * logo tile painted by hand. Each label takes its look from a style sheet of its own, written once
 * at creation, with sizes in pixels.
 */
#include "feature/profile/widgets/purchase_widgets.h"

#include <QPainter>
#include <QPainterPath>

#include "common/l10n/app_localizations.h"
#include "common/theme/app_icons.h"
#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"
#include "widgets/plain_label.h"

namespace tovrin {

// Looks up a new table by the same locale tag instead of copying the old one; the caller owns it.
std::unique_ptr<const AppLocalizations> copyLocalizations(const AppLocalizations& l10n) {
  return lookupAppLocalizations(AppLocale::fromTag(l10n.localeName()));
}

QLabel* makeIconLabel(const QString& ligature, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(ligature, parent);
  // HexArgb keeps the colour's alpha, which the default form of name() drops.
  label->setStyleSheet(QStringLiteral("font-family: '%1'; font-size: %2px; color: %3; background: transparent;")
                           .arg(app_icons::kIconFontFamily)
                           .arg(size)
                           .arg(color.name(QColor::HexArgb)));
  // A 24 px glyph gets a 26 x 26 label, however wide the ligature's letters are.
  label->setFixedSize(size + 2, size + 2);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* makeTextLabel(const QString& text, const QString& color, int size, int weight, bool wrap, QWidget* parent) {
  // Plans, payments and grants carry the backend's names.
  auto* label = plainLabel(text, parent);
  label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                           .arg(color)
                           .arg(size)
                           .arg(weight));
  label->setWordWrap(wrap);
  return label;
}

BrandLogoTile::BrandLogoTile(int size, QWidget* parent) : QWidget(parent), size_(size) {
  // sizeHint() reads `size_`, already set in the initialiser list. For 40 the widget is 56 x 56,
  // which leaves 8 px on each side.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

void BrandLogoTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF tile((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
  const double radius = size_ * 0.28;
  // The glow: a few widening translucent outlines.
  for (int i = 3; i >= 1; --i) {
    // The widest and faintest layer comes first: i = 3 reaches 6 px out at alpha 0.08, i = 1 only
    // 2 px at 0.24. They overlap, so the glow thickens towards the tile.
    QColor glow = BrandPalette::primary();
    glow.setAlphaF(0.08 * (4 - i));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRoundedRect(tile.adjusted(-2.0 * i, -2.0 * i, 2.0 * i, 2.0 * i), radius + 2 * i, radius + 2 * i);
  }
  // The pen is still off from the loop, so the tile gets no outline.
  p.setBrush(DarkTheme::linearGradient(tile));
  p.drawRoundedRect(tile, radius, radius);
  QFont font(app_icons::kIconFontFamily);
  font.setPixelSize(static_cast<int>(size_ * 0.55));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(tile, Qt::AlignCenter, QStringLiteral("shield"));
}

}  // namespace tovrin
