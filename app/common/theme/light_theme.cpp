/*
 * Builds the complete light theme, which is also the base the dark theme starts from. The button
 * styles form a chain: filledButtonStyle() sets the shared text, size and shape, the text and
 * outlined styles copy it and change colours, and the local helpers derive the error, accent and
 * primary variants from those. data() then puts these styles together with the text theme, the
 * input and dropdown themes and the per-control colours. Colours that depend on a control's state
 * are StateColors lists, in which a nullopt entry means no colour of its own, unlike kTransparent,
 * which is a colour. Everything is built anew on each call, so a caller may change its copy
 * freely.
 */
#include "common/theme/light_theme.h"

namespace tovrin {

namespace {

// Apart from kGreen, these repeat colours of CustomColors::light(), with kPrimaryTintBase and
// kShadowInk as the opaque bases of its translucent ones. The two lists are not linked, so a
// colour has to be changed in both.
const QColor kInk = argb(0xFF333E4C);
const QColor kPrimary = argb(0xFF3972AA);
const QColor kPrimaryHover = argb(0xFF336699);
const QColor kPrimaryPressed = argb(0xFF2D5986);
const QColor kPrimaryTintBase = argb(0xFF4F8AC4);
const QColor kError = argb(0xFFF44725);
const QColor kErrorHover = argb(0xFFE7320D);
const QColor kErrorPressed = argb(0xFFD02C0B);
const QColor kAccent = argb(0xFFF08400);
const QColor kAccentHover = argb(0xFFE07400);
const QColor kAccentPressed = argb(0xFFC76300);
const QColor kNeutral2 = argb(0xFFE6EAEF);
const QColor kNeutral3 = argb(0xFFD1D8E0);
const QColor kNeutral4 = argb(0xFFBFC8D4);
const QColor kNeutral5 = argb(0xFF9AA8B8);
const QColor kNeutral7 = argb(0xFF74869C);
const QColor kNeutral11 = argb(0xFF465567);
const QColor kSurface = argb(0xFFF6F7F9);
const QColor kShadowInk = argb(0xFF30353B);
const QColor kWhite = argb(0xFFFFFFFF);
const QColor kTransparent = argb(0x00000000);
const QColor kGreen = argb(0xFF10B981);

// Holds Hovered and Focused but not Pressed. Each list that uses it therefore gives Pressed an
// entry of its own, placed before this one.
constexpr auto kPressedOrHover = WidgetState::Hovered | WidgetState::Focused;

// Replaces only the background and the overlay of the standard filled button, so the white
// content, text and padding stay common to all variants. The three parameters have the same type
// and pressed comes before hovered: swapped arguments would still compile.
ButtonStyle filledWith(QColor background, QColor pressed, QColor hovered) {
  ButtonStyle s = LightTheme::filledButtonStyle();
  s.background = StateColors().when(WidgetState::Disabled, withOpacity(background, 0.5)).otherwise(background);
  s.overlay = StateColors()
                  .when(WidgetState::Pressed, pressed)
                  .when(kPressedOrHover, hovered)
                  .otherwise(std::nullopt);
  return s;
}

// The disabled colour has its own base, because it need not be the enabled colour faded: the error
// button uses F44725 when enabled and F56447 at half opacity when disabled.
ButtonStyle textWith(QColor foreground, QColor disabledBase) {
  ButtonStyle s = LightTheme::textButtonStyle();
  s.foreground = StateColors().when(WidgetState::Disabled, withOpacity(disabledBase, 0.5)).otherwise(foreground);
  return s;
}

}  // namespace

// The one place where the ink colour enters the text styles; the styles below take their text from
// here.
TextTheme LightTheme::textTheme() { return TextTheme::base(kInk); }

// The root of the button styles. A change to the padding, minimum size, icon size or radius here
// also reaches the outlined, icon-bearing and dark buttons, and the text button except for its
// padding.
ButtonStyle LightTheme::filledButtonStyle() {
  ButtonStyle s;
  s.text = textTheme().labelLarge;
  // At 0.4 the tint base matches CustomColors' primaryDisabled, 0x664F8AC4, since 0x66 is 102 and
  // 102/255 = 0.4.
  s.background = StateColors().when(WidgetState::Disabled, withOpacity(kPrimaryTintBase, 0.4)).otherwise(kPrimary);
  s.foreground = kWhite;
  s.overlay = StateColors()
                  .when(WidgetState::Pressed, kPrimaryPressed)
                  .when(kPressedOrHover, kPrimaryHover)
                  .otherwise(std::nullopt);
  s.padding = QMargins(24, 10, 24, 10);
  s.minimumSize = QSize(70, 40);
  s.iconSize = 18;
  // Far more than half the minimum height of 40, which would be 20.
  s.cornerRadius = 100;
  return s;
}

// Keeps the size and shape of the filled button but halves the side padding from 24 to 12, as
// there is no visible fill to keep the label away from.
ButtonStyle LightTheme::textButtonStyle() {
  ButtonStyle s = filledButtonStyle();
  s.background = kTransparent;
  s.foreground = StateColors().when(WidgetState::Disabled, kNeutral5).otherwise(kInk);
  s.overlay = StateColors()
                  .when(WidgetState::Pressed, kNeutral2)
                  .when(kPressedOrHover, kSurface)
                  .otherwise(kTransparent);
  s.padding = QMargins(12, 10, 12, 10);
  s.text = textTheme().labelLarge;
  return s;
}

ButtonStyle LightTheme::outlinedButtonStyle() {
  ButtonStyle s = filledButtonStyle();
  s.background = kTransparent;
  // Borrowed from the text style so that both kinds of button keep the same label colours; the
  // border below uses the same pair, kNeutral5 when disabled and kInk otherwise.
  s.foreground = textButtonStyle().foreground;
  s.border = StateColors().when(WidgetState::Disabled, kNeutral5).otherwise(kInk);
  s.borderWidth = 1;
  s.overlay = StateColors()
                  .when(WidgetState::Pressed, kNeutral2)
                  .when(kPressedOrHover, kSurface)
                  .otherwise(std::nullopt);
  return s;
}

// Used both for plain inputs and, through dropdownMenu(), for the input part of the dropdowns, so
// a change here shows in both.
InputDecorationThemeData LightTheme::inputDecoration() {
  const TextTheme t = textTheme();
  InputDecorationThemeData d;
  d.label = t.bodySmall;
  d.floatingLabel = t.bodySmall;
  d.hint = t.bodyLarge.withColor(kNeutral7);
  d.error = t.bodySmall.withColor(kError);
  d.counter = t.bodySmall;
  // Disabled is listed ahead of Error, here and in the other lists of this method that have both.
  // In the remaining states there is no override.
  d.labelColor = StateColors()
                     .when(WidgetState::Disabled, withOpacity(kShadowInk, 0.3))
                     .when(WidgetState::Error, kError)
                     .otherwise(std::nullopt);
  d.floatingLabelColor = StateColors()
                             .when(WidgetState::Disabled, withOpacity(kShadowInk, 0.4))
                             .when(WidgetState::Error, kError)
                             .otherwise(std::nullopt);
  d.hintColor = StateColors().when(WidgetState::Disabled, withOpacity(kShadowInk, 0.4)).otherwise(kNeutral7);
  d.iconColor = kInk;
  // The literal is kShadowInk at 0.4 (0x66 of 0xFF), the same shade as the disabled hint above;
  // the two should change together.
  d.prefixIconColor = StateColors().when(WidgetState::Disabled, argb(0x6630353B)).otherwise(std::nullopt);
  d.suffixIconColor = StateColors()
                          .when(WidgetState::Disabled, argb(0x6630353B))
                          .when(WidgetState::Error, kError)
                          .otherwise(std::nullopt);
  // QMargins takes left, top, right, bottom, so it is the right side that has no padding.
  d.contentPadding = QMargins(16, 16, 0, 16);
  d.filled = true;
  d.fill = kTransparent;
  d.focusColor = kTransparent;
  d.hoverColor = kNeutral2;
  d.enabledBorder = kInk;
  d.focusedBorder = kSurface;
  d.errorBorder = kError;
  d.focusedErrorBorder = kError;
  d.disabledBorder = withOpacity(kShadowInk, 0.3);
  return d;
}

// data() calls this three times, for the general dropdown and for the enabled and disabled custom
// ones. Each call returns a separate value, so one of them can be adjusted without touching the
// others.
DropdownMenuThemeData LightTheme::dropdownMenu() {
  DropdownMenuThemeData d;
  d.text = textTheme().bodyLarge;
  MenuThemeData menu;
  menu.background = kWhite;
  menu.verticalPadding = 8;
  menu.elevation = 0;
  menu.cornerRadius = 4;
  menu.text = textTheme().bodyLarge;
  d.menu = menu;
  d.input = inputDecoration();
  return d;
}

ThemeData LightTheme::data() const {
  const TextTheme text = textTheme();
  ThemeData d;
  // Bound by position, like the other braced lists in this method: the values must follow the
  // member order of the type, and a new or moved member there shifts the colours here, often
  // without a compile error.
  d.colorScheme = ColorScheme{false,      kPrimary, kWhite,     argb(0xFF545F71), kWhite, argb(0xFFBA1A1A),
                              kWhite,     kSurface, kInk,       kWhite,           kInk};
  d.primaryColor = kPrimary;
  d.hoverColor = kTransparent;
  d.focusColor = kTransparent;
  d.scaffoldBackground = kWhite;
  d.canvasColor = kWhite;
  d.fontFamily = QStringLiteral("Roboto");
  d.textTheme = text;
  d.iconTheme = {24, kInk};
  d.textSelection = {StateColors().when(WidgetState::Error, kError).otherwise(kInk), argb(0x334F8AC4), kPrimary};

  d.filledButton = filledButtonStyle();
  d.elevatedButton = filledButtonStyle();
  d.textButton = textButtonStyle();
  d.outlinedButton = outlinedButtonStyle();

  // Starts from an empty ButtonStyle, not from filledButtonStyle(), so the text and minimum size
  // keep the type's defaults. The filled icon button further down is a copy of this one.
  ButtonStyle icon;
  icon.foreground = kWhite;
  icon.overlay = StateColors()
                     .when(WidgetState::Pressed | WidgetState::Focused, kSurface)
                     .when(WidgetState::Hovered, kNeutral2)
                     .otherwise(std::nullopt);
  icon.padding = QMargins(8, 8, 8, 8);
  icon.iconSize = 24;
  icon.cornerRadius = 1000;  // circular
  icon.disabledCursor = Qt::ArrowCursor;
  d.iconButton = icon;

  // Based on the text button for its padding and label colours, but with square corners and larger
  // text, as menu entries lie directly against each other.
  ButtonStyle menuButton = textButtonStyle();
  menuButton.cornerRadius = 0;
  menuButton.text = text.bodyLarge;
  menuButton.overlay = StateColors()
                           .when(WidgetState::Disabled, kTransparent)
                           .when(WidgetState::Hovered | WidgetState::Focused | WidgetState::Selected, kNeutral3)
                           .when(WidgetState::Pressed, kNeutral4)
                           .otherwise(std::nullopt);
  d.menuButton = menuButton;

  // whenAll needs both states at once, while when is content with one of its set. The combined
  // case is listed before plain Selected, which would otherwise cover a box that is both selected
  // and disabled.
  d.checkbox.fill = StateColors()
                       .whenAll(WidgetState::Selected | WidgetState::Disabled, argb(0x664F8AC4))
                       .when(WidgetState::Selected, kPrimary)
                       .otherwise(std::nullopt);
  d.checkbox.check = kWhite;
  d.checkbox.overlay = StateColors()
                           .when(WidgetState::Pressed, withOpacity(kPrimaryPressed, 0.2))
                           .when(kPressedOrHover, kNeutral2)
                           .otherwise(kTransparent);
  // A selected box is told apart by its fill, so it has no border colour.
  d.checkbox.border = StateColors()
                         .when(WidgetState::Selected, std::nullopt)
                         .when(WidgetState::Disabled, argb(0x3330353B))
                         .otherwise(kNeutral5);
  d.checkbox.cornerRadius = 2;
  d.checkbox.borderWidth = 2;

  // Unlike the checkbox, Disabled comes before Selected here, and there is no combined case: a
  // disabled radio has the faded ink whether or not it is selected.
  d.radio.fill = StateColors()
                     .when(WidgetState::Disabled, withOpacity(kInk, 0.38))
                     .when(WidgetState::Selected, kPrimary)
                     .otherwise(kInk);
  d.radio.overlay = StateColors()
                        .when(WidgetState::Hovered | WidgetState::Focused | WidgetState::Pressed, kNeutral2)
                        .otherwise(kTransparent);

  // Selected leads in all three switch lists, so a switch that is on keeps its white thumb, its
  // green track and no outline even while disabled. Only a switch that is off shows the disabled
  // colours.
  d.switchTheme.thumb = StateColors()
                            .when(WidgetState::Selected, kWhite)
                            .when(WidgetState::Disabled, withOpacity(kShadowInk, 0.3))
                            .when(WidgetState::Pressed, kNeutral11)
                            .when(kPressedOrHover, kNeutral7)
                            .otherwise(kInk);
  // Pressed also gives green, so the track of a switch that is off already takes the colour of the
  // on state while it is held down.
  d.switchTheme.track = StateColors()
                            .when(WidgetState::Selected, kGreen)
                            .when(WidgetState::Disabled, kNeutral2)
                            .when(WidgetState::Pressed, kGreen)
                            .otherwise(kNeutral2);
  d.switchTheme.trackOutline = StateColors()
                                   .when(WidgetState::Selected, std::nullopt)
                                   .when(WidgetState::Hovered | WidgetState::Focused | WidgetState::Disabled, kNeutral7)
                                   .otherwise(kInk);

  d.badge = {kError, kWhite, text.labelSmall.withColor(kWhite), 6, 16, 4};
  d.dialog = {kWhite, kPrimary, 28, text.headlineSmall, text.bodyMedium};
  d.popupMenu = {kWhite, 4, 2, text.bodyLarge.withColor(kInk), 0};
  d.menu = {kWhite, 4, 0, text.bodyLarge, 0};
  // The dropdown brings its own input decoration, so later changes to d.inputDecoration do not
  // reach it.
  d.dropdownMenu = dropdownMenu();
  d.inputDecoration = inputDecoration();
  d.progress = {kPrimary, withOpacity(kPrimaryTintBase, 0.2), 4};
  d.tabBar = {kPrimary, kPrimary, kInk, QMargins(16, 12, 16, 12), text.titleSmall};
  d.listTile = {text.labelLarge, text.bodyMedium.withColor(kNeutral5), std::nullopt, std::nullopt,
                QMargins(16, 16, 16, 16)};
  d.appBar = {kTransparent, kInk, 0, true, text.titleLarge};
  d.navigationBar = {kNeutral2, argb(0x4D4F8AC4), text.labelMedium, text.labelMedium, std::nullopt, std::nullopt};
  d.navigationRail = {kNeutral2, withOpacity(argb(0x334F8AC4), 0.2), text.labelMedium, text.labelMedium,
                      std::nullopt, std::nullopt};
  d.fab = {kWhite, kPrimary, kPrimaryHover, kPrimaryHover, kPrimaryPressed, 3, 4, 16, 24, 56, 40, 96, 56,
           text.labelLarge.withColor(kWhite)};
  d.divider = {argb(0x1A30353B), 1, 1};
  d.snackBar = {kInk, kPrimaryTintBase, kTransparent, text.bodyMedium.withColor(kWhite), 3, 4, 0, QMargins(), true};
  // Leaves the card at the type's defaults; the dark theme puts a colour in.
  d.card = {};

  d.customColors = CustomColors::light();
  // Arguments go in as background, pressed, hovered.
  d.customFilledButton.error = filledWith(kError, kErrorPressed, kErrorHover);
  d.customFilledButton.accent = filledWith(kAccent, kAccentPressed, kAccentHover);
  d.customFilledButton.withIcon = filledButtonStyle();
  // The left padding drops from 24 to 16 while the right stays at 24. The elevated variant below
  // copies the finished style, so this line must come before it.
  d.customFilledButton.withIcon.padding = QMargins(16, 10, 24, 10);
  d.customElevatedButton.withIcon = d.customFilledButton.withIcon;
  d.customOutlinedButton.withIcon = outlinedButtonStyle();
  d.customOutlinedButton.withIcon.padding = QMargins(16, 10, 24, 10);
  // The second argument is the lighter base that is shown at half opacity when the button is
  // disabled.
  d.customTextButton.error = textWith(kError, argb(0xFFF56447));
  d.customTextButton.accent = textWith(kAccent, argb(0xFFFFA424));
  d.customTextButton.primary = textWith(kPrimary, kPrimaryTintBase);
  d.customTextButton.neutral = textButtonStyle();
  d.customDropdownMenu.enabled = dropdownMenu();
  d.customDropdownMenu.disabled = dropdownMenu();
  // The only difference between the two custom dropdowns is this text colour; menu and input are
  // alike.
  d.customDropdownMenu.disabled.text.color = withOpacity(kShadowInk, 0.4);
  ButtonStyle filledIcon = icon;
  // Adds a fill to the plain icon button: the primary colour when selected, a mid grey otherwise.
  // Overlay, padding and round shape come from the copy.
  filledIcon.background = StateColors().when(WidgetState::Selected, kPrimary).otherwise(kNeutral7);
  filledIcon.foreground = kWhite;
  // Both members get the same style, so a change to filledIcon affects the two alike.
  d.customFilledIconButton = {filledIcon, filledIcon};
  d.customMissSpelledText = {kError, 2};
  return d;
}

}  // namespace tovrin
