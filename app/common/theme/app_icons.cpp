#include "common/theme/app_icons.h"

namespace tovrin {

namespace {
// The design's icon font.
constexpr char32_t kDesignBack = 0xE802;
constexpr char32_t kDesignClose = 0xE80D;
}  // namespace

namespace app_icons {

IconGlyph glyph(AppIcon icon) {
  // Code points of the Material icon font (Debian's fonts-material-design-icons-iconfont).
  switch (icon) {
    case AppIcon::back:
      return {kIconFontFamily, 0xE5E0};  // arrow_back_ios: a thin chevron like the design's
    case AppIcon::close:
      return {kIconFontFamily, 0xE5CD};  // close
    case AppIcon::info:
      return {kIconFontFamily, 0xE88F};  // info_outline
    case AppIcon::success:
      return {kIconFontFamily, 0xE92D};  // check_circle_outline
    case AppIcon::error:
      return {kIconFontFamily, 0xE001};  // error_outline
    case AppIcon::copy:
      return {kIconFontFamily, 0xE14D};  // content_copy
    case AppIcon::check:
      return {kIconFontFamily, 0xE5CA};  // check
    case AppIcon::settings:
      return {kIconFontFamily, 0xE8B8};  // settings: a gear
    case AppIcon::person:
      return {kIconFontFamily, 0xE7FD};  // person
  }
  return {};
}

IconGlyph fromIconFont(char32_t designCodepoint) {
  switch (designCodepoint) {
    case kDesignBack:
      return glyph(AppIcon::back);
    case kDesignClose:
      return glyph(AppIcon::close);
    default:
      return {};
  }
}

}  // namespace app_icons

}  // namespace tovrin
