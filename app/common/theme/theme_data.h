/*
 * Holds everything a theme consists of as plain structs gathered in ThemeData, with no logic
 * beyond equality and two small getters. Colours that depend on a control's state are StateColors,
 * which may answer with no colour; the others are a plain QColor, or an optional where the theme
 * may leave the choice open. Equality is defaulted throughout, so a field added to a struct takes
 * part in theme comparison by itself. Most structs are independent, but ButtonStyle, TextStyle and
 * InputDecorationThemeData are reused inside others.
 */
#pragma once

#include "common/theme/custom_colors.h"
#include "common/theme/state_colors.h"
#include "common/theme/text_theme.h"

#include <QMargins>
#include <QSize>
#include <optional>

namespace tovrin {

// The theme as plain data: what each kind of control looks like. ThemeStyleSheet turns it
// into the look of Qt's controls; the kit's own widgets read it directly.

struct ColorScheme {
  bool dark = false;
  // A QColor left unset is invalid yet reads as opaque black, so a forgotten colour shows up as
  // rgba(0,0,0,255) in the style sheet.
  QColor primary, onPrimary, secondary, onSecondary, error, onError;
  QColor surface, onSurface, background, onBackground;
  bool operator==(const ColorScheme&) const = default;
};

struct ButtonStyle {
  TextStyle text;
  // The overlay is a translucent tint laid over the background of the same state;
  // effectiveBackground mixes the two.
  StateColors background, foreground, overlay;
  StateColors border;  // empty: no border
  // Read only when border has rules; those rules must then give a colour for the resting state
  // too, as buttonRules uses it without a check.
  double borderWidth = 0;
  QMargins padding;
  // The outer size, padding included: buttonRules subtracts the padding, so a width of 64 with 24
  // on either side leaves 16 for the content.
  QSize minimumSize;
  int iconSize = 18;
  double cornerRadius = 0;  // >= half the height draws semicircular ends
  bool gradientBackground = false;  // the brand gradient behind the content
  std::optional<Qt::CursorShape> disabledCursor;
  bool operator==(const ButtonStyle&) const = default;
};

struct IconThemeData {
  int size = 24;
  QColor color;
  bool operator==(const IconThemeData&) const = default;
};

struct TextSelectionThemeData {
  // These rules are tested with the Error state rather than with hover or press.
  StateColors cursor;  // by the field's error state
  QColor selection, handle;
  bool operator==(const TextSelectionThemeData&) const = default;
};

// AppStyle resolves these against the live state of the box. No fill colour means a transparent
// box, and no border colour means no outline, in which case the box takes up the outline's room as
// well.
struct CheckboxThemeData {
  StateColors fill, check, overlay, border;
  double cornerRadius = 2;
  double borderWidth = 2;
  bool operator==(const CheckboxThemeData&) const = default;
};

struct RadioThemeData {
  // The fill colours both the ring and the dot of a radio mark, so the two cannot differ.
  StateColors fill, overlay;
  bool operator==(const RadioThemeData&) const = default;
};

// "On" is the Selected state.
struct SwitchThemeData {
  StateColors thumb, track, trackOutline;
  double outlineWidthOn = 0;
  double outlineWidthOff = 2;
  bool operator==(const SwitchThemeData&) const = default;
};

struct BadgeThemeData {
  QColor background, text;
  TextStyle textStyle;
  double smallSize = 6, largeSize = 16, horizontalPadding = 4;
  bool operator==(const BadgeThemeData&) const = default;
};

struct DialogThemeData {
  QColor background, iconColor;
  double cornerRadius = 28;
  TextStyle title, content;
  bool operator==(const DialogThemeData&) const = default;
};

// Used for two separate entries of ThemeData, popupMenu and menu; the style sheet takes the look
// of QMenu from popupMenu.
struct MenuThemeData {
  QColor background;
  double cornerRadius = 4;
  double elevation = 2;
  TextStyle text;
  double verticalPadding = 0;
  bool operator==(const MenuThemeData&) const = default;
};

struct InputDecorationThemeData {
  TextStyle label, floatingLabel, hint, error, counter;
  StateColors labelColor, floatingLabelColor, hintColor;  // by Disabled / Error
  QColor iconColor;
  StateColors prefixIconColor, suffixIconColor;
  // Counted from the outer edge at the top, bottom and left: build() takes 2 px off those sides to
  // make room for the border.
  QMargins contentPadding;
  bool filled = true;
  // The hover colour is a tint mixed over fill, not a replacement for it; with an alpha of 0 no
  // hover rule is written.
  QColor fill, focusColor, hoverColor;
  double cornerRadius = 4;
  double labelGap = 4;
  // Borders by state, each a colour and a width.
  QColor enabledBorder, focusedBorder, errorBorder, focusedErrorBorder, disabledBorder;
  // Enabled and focused share a width by default, so the text does not shift when a field gains
  // the focus.
  double enabledWidth = 2, focusedWidth = 2, errorWidth = 1, focusedErrorWidth = 2, disabledWidth = 1;
  bool operator==(const InputDecorationThemeData&) const = default;
};

struct DropdownMenuThemeData {
  TextStyle text;
  // Left empty, these say that the dropdown brings no menu or input look of its own, which differs
  // from holding a default-built one.
  std::optional<MenuThemeData> menu;
  std::optional<InputDecorationThemeData> input;
  bool operator==(const DropdownMenuThemeData&) const = default;
};

struct ProgressThemeData {
  QColor color, track;
  // Used as the exact height of a QProgressBar, since build() writes it as both the minimum and
  // the maximum.
  double linearMinHeight = 4;
  bool operator==(const ProgressThemeData&) const = default;
};

struct TabBarThemeData {
  QColor indicator, selectedLabel, unselectedLabel;
  // The style sheet reads the top value for both vertical sides and the left value for both
  // horizontal ones.
  QMargins labelPadding;
  TextStyle label;
  bool operator==(const TabBarThemeData&) const = default;
};

struct ListTileThemeData {
  TextStyle title, subtitle;
  // An empty optional means not set, which an invalid QColor could not express clearly because it
  // reads as black.
  std::optional<QColor> iconColor, textColor;
  QMargins contentPadding;
  bool operator==(const ListTileThemeData&) const = default;
};

struct AppBarThemeData {
  QColor background, foreground;
  double elevation = 0;
  bool centerTitle = false;
  std::optional<TextStyle> title;
  bool operator==(const AppBarThemeData&) const = default;
};

// Navigation bar and rail share one shape.
struct NavigationThemeData {
  QColor background, indicator;
  TextStyle selectedLabel, unselectedLabel;
  std::optional<QColor> selectedIcon, unselectedIcon;
  bool operator==(const NavigationThemeData&) const = default;
};

struct FabThemeData {
  QColor foreground, background, focus, hover, splash;
  double elevation = 3, hoverElevation = 4, cornerRadius = 16;
  int iconSize = 24;
  double size = 56, smallSize = 40, largeSize = 96, extendedMinHeight = 56;
  TextStyle extendedLabel;
  bool operator==(const FabThemeData&) const = default;
};

struct DividerThemeData {
  QColor color;
  // The thickness is the height of the drawn line, rounded to whole pixels in the style sheet.
  double space = 1, thickness = 1;
  bool operator==(const DividerThemeData&) const = default;
};

struct SnackBarThemeData {
  QColor background, actionText, border;
  TextStyle content;
  double elevation = 3, cornerRadius = 4, borderWidth = 0;
  QMargins inset;
  bool floating = true;
  bool operator==(const SnackBarThemeData&) const = default;
};

struct CardThemeData {
  std::optional<QColor> color;
  bool operator==(const CardThemeData&) const = default;
};

// The client's theme extensions with ready-made component styles.
struct CustomFilledButtonTheme {
  // Each of these backs a QPushButton whose "variant" property has the same name.
  ButtonStyle error, accent, withIcon;
  bool operator==(const CustomFilledButtonTheme&) const = default;
};
struct CustomElevatedButtonTheme {
  ButtonStyle withIcon;
  bool operator==(const CustomElevatedButtonTheme&) const = default;
};
struct CustomOutlinedButtonTheme {
  ButtonStyle withIcon;
  bool operator==(const CustomOutlinedButtonTheme&) const = default;
};
struct CustomTextButtonTheme {
  // The style sheet offers error, accent and primary as the variants textError, textAccent and
  // textPrimary.
  ButtonStyle error, accent, primary, neutral;
  bool operator==(const CustomTextButtonTheme&) const = default;
};
struct CustomDropdownMenuTheme {
  DropdownMenuThemeData enabled, disabled;
  bool operator==(const CustomDropdownMenuTheme&) const = default;
};
struct CustomFilledIconButtonTheme {
  // The background of style must give a colour for Selected, because build() reads it unchecked
  // for the :checked rule.
  ButtonStyle style, alternateStyle;
  bool operator==(const CustomFilledIconButtonTheme&) const = default;
};
struct CustomMissSpelledTextTheme {
  QColor underline;
  double thickness = 2;
  bool operator==(const CustomMissSpelledTextTheme&) const = default;
};

struct ThemeData {
  ColorScheme colorScheme;
  QColor primaryColor, hoverColor, focusColor;
  QColor scaffoldBackground, canvasColor;
  QString fontFamily;
  TextTheme textTheme;
  IconThemeData iconTheme;
  TextSelectionThemeData textSelection;
  // filledButton is the look of a QPushButton without a variant. menuButton lends its hover
  // overlay to the selected item of a QMenu, so that overlay must give a colour for Hovered.
  ButtonStyle filledButton, elevatedButton, textButton, outlinedButton, iconButton, menuButton;
  CheckboxThemeData checkbox;
  RadioThemeData radio;
  SwitchThemeData switchTheme;
  BadgeThemeData badge;
  DialogThemeData dialog;
  MenuThemeData popupMenu, menu;
  DropdownMenuThemeData dropdownMenu;
  InputDecorationThemeData inputDecoration;
  ProgressThemeData progress;
  TabBarThemeData tabBar;
  ListTileThemeData listTile;
  AppBarThemeData appBar;
  NavigationThemeData navigationBar, navigationRail;
  FabThemeData fab;
  DividerThemeData divider;
  SnackBarThemeData snackBar;
  CardThemeData card;
  // Back and close buttons: glyphs of the icon font, drawn by CustomIcon.
  int backButtonGlyph = 0xE802;
  int closeButtonGlyph = 0xE80D;
  QSize legacyButtonMinimum{70, 40};

  // Extensions, in the order the theme lists them. The colour set is optional: a theme
  // without it makes the kit fall back to the colour scheme.
  std::optional<CustomColors> customColors;
  CustomFilledButtonTheme customFilledButton;
  CustomElevatedButtonTheme customElevatedButton;
  CustomOutlinedButtonTheme customOutlinedButton;
  CustomTextButtonTheme customTextButton;
  CustomDropdownMenuTheme customDropdownMenu;
  CustomFilledIconButtonTheme customFilledIconButton;
  CustomMissSpelledTextTheme customMissSpelledText;

  // Points into this ThemeData, so it is good only while the theme lives and its colour set is not
  // replaced; null when the theme has no set.
  const CustomColors* maybeColors() const { return customColors ? &*customColors : nullptr; }
  // The sheet colour: the colour set's surface, else the scheme's.
  QColor sheetColor() const { return customColors ? customColors->surface : colorScheme.surface; }
  bool operator==(const ThemeData&) const = default;
};

}  // namespace tovrin
