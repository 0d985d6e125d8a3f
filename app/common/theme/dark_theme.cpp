/*
 * Turns the light theme into the client's dark one. data() takes a complete LightTheme value and
 * overwrites parts of it with colours from BrandPalette, CustomColors::dark() and AppSnackStyle;
 * what it does not assign, such as the checkbox, radio and switch themes, keeps its light value.
 * The gradient and its button style stand apart from data() and are asked for directly.
 */
#include "common/theme/dark_theme.h"

#include "common/theme/brand_palette.h"
#include "common/theme/light_theme.h"
#include "common/theme/app_snack_style.h"

namespace tovrin {

namespace {

const QColor kWhite = argb(0xFFFFFFFF);
const QColor kBlack = argb(0xFF000000);
const QColor kTransparent = argb(0x00000000);
const QColor kDisabledText = argb(0xFF64748B);
const QColor kDisabledBorder = argb(0xFF334155);
const QColor kMuted = argb(0xFF94A3B8);

}  // namespace

// The end points are in rect's own coordinates, so pass the rect being painted and build a new
// gradient when it changes.
QLinearGradient DarkTheme::linearGradient(const QRectF& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0.0, BrandPalette::primaryPressed());
  g.setColorAt(1.0, BrandPalette::primary());
  return g;
}

const ButtonStyle& DarkTheme::gradientButtonStyle() {
  // Built at the first call and shared for the rest of the run. The background is transparent so
  // that it does not cover the gradient.
  static const ButtonStyle style = [] {
    ButtonStyle s = LightTheme::filledButtonStyle();
    s.gradientBackground = true;
    s.background = kTransparent;
    s.foreground = kWhite;
    s.cornerRadius = 12;
    return s;
  }();
  return style;
}

ThemeData DarkTheme::data() {
  ThemeData d = LightTheme().data();
  const QColor brand = BrandPalette::primary();
  const QColor brand40 = withOpacity(brand, 0.4);

  // A copy of the light style, so padding, minimum size and corner radius carry over and only
  // colours change.
  ButtonStyle filled = d.filledButton;
  filled.background = StateColors().when(WidgetState::Disabled, brand40).otherwise(brand);
  filled.foreground = kWhite;
  filled.overlay = StateColors()
                       .when(WidgetState::Pressed, BrandPalette::primaryPressed())
                       .when(WidgetState::Hovered | WidgetState::Focused, BrandPalette::primaryHover())
                       .otherwise(std::nullopt);

  ButtonStyle text = d.textButton;
  text.foreground = StateColors().when(WidgetState::Disabled, kDisabledText).otherwise(brand);
  text.overlay = StateColors()
                     .when(WidgetState::Pressed, withOpacity(brand, 0.16))
                     .when(WidgetState::Hovered | WidgetState::Focused, withOpacity(brand, 0.10))
                     .otherwise(kTransparent);

  ButtonStyle outlined = d.outlinedButton;
  // Foreground and overlay come from the finished text style, so this block must stay after it.
  outlined.foreground = text.foreground;
  outlined.border = StateColors().when(WidgetState::Disabled, kDisabledBorder).otherwise(brand);
  outlined.borderWidth = 1;
  outlined.overlay = text.overlay;

  d.customColors = CustomColors::dark();

  d.colorScheme = ColorScheme{true,  brand,     kBlack, BrandPalette::primaryHover(), kBlack, argb(0xFFCF6679), kBlack,
                              BrandPalette::surface(), kWhite, argb(0xFF121212), kWhite};
  d.scaffoldBackground = BrandPalette::background();
  d.canvasColor = BrandPalette::background();
  // Recolours only the text theme itself. The dropdown and navigation labels below read it, so
  // they must come later.
  d.textTheme = d.textTheme.withColor(kWhite);
  d.filledButton = filled;
  d.elevatedButton = filled;
  d.textButton = text;
  d.outlinedButton = outlined;

  // A fresh value: the menu and input parts that the light theme had set are dropped, not
  // inherited.
  DropdownMenuThemeData dropdown;
  dropdown.text = d.textTheme.bodyMedium.withColor(kWhite).withFamily(QStringLiteral("SpaceGrotesk"));
  d.dropdownMenu = dropdown;

  d.inputDecoration.fill = BrandPalette::surface();
  d.inputDecoration.hoverColor = kTransparent;

  d.listTile.iconColor = kMuted;
  d.listTile.textColor = kWhite;

  d.appBar = AppBarThemeData{kTransparent, kWhite, 0, false, std::nullopt};

  const TextStyle navLabel = d.textTheme.labelMedium;
  d.navigationBar = {BrandPalette::surface(), withOpacity(brand, 0.2), navLabel.withColor(kWhite).withWeight(600),
                     navLabel.withColor(kMuted), kWhite, kMuted};
  d.navigationRail = d.navigationBar;

  d.fab.background = brand;
  d.fab.foreground = kWhite;
  // The right side is built before the assignment, so the light theme's space can still be read
  // from the old value.
  d.divider = {argb(0xFF1E293B), d.divider.space, 1};
  d.card = {argb(0xFF111827)};
  d.snackBar = AppSnackStyle::theme();
  return d;
}

}  // namespace tovrin
