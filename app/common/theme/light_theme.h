#pragma once

#include "common/theme/theme_data.h"

namespace tovrin {

// The light base theme. The client never shows it as such: the dark theme is built by
// overriding part of it, so whatever the dark theme keeps comes from here.
class LightTheme {
 public:
  ThemeData data() const;

  // Base styles the dark theme and the extensions derive from.
  static TextTheme textTheme();
  static ButtonStyle filledButtonStyle();
  static ButtonStyle textButtonStyle();
  static ButtonStyle outlinedButtonStyle();
  static InputDecorationThemeData inputDecoration();
  static DropdownMenuThemeData dropdownMenu();
};

}  // namespace tovrin
