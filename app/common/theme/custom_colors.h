#pragma once

#include <QColor>

namespace tovrin {

// The client's own colour set, carried by the theme beside the toolkit's scheme.
struct CustomColors {
  QColor primary, primaryHover, primaryPressed, primaryDisabled;
  QColor primaryTint20, primaryTint30, primaryTint40;
  QColor accent, accentHover, accentPressed, accentDisabled;
  QColor error, errorHover, errorPressed, errorDisabled;
  QColor background, surface;
  QColor neutral1, neutral2, neutral3, neutral4, neutral5, neutral6, neutral7, neutral8;
  QColor neutral9, neutral10, neutral11, neutral12, neutral13, neutral14, neutral15, neutral16;
  QColor fixedWhite, fixedLight, fixedLightVariant, fixedWhite50, fixedTransparent;

  // The constant set of the light base theme, and the set the dark theme puts in its place.
  static CustomColors light();
  static CustomColors dark();

  bool operator==(const CustomColors&) const = default;
};

}  // namespace tovrin
