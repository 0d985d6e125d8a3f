/*
 * Stateless rules for the window's scale and title bar, kept free of Qt.
 */
#include "core/window_rules.h"

namespace tovrin::runner {

int scaleForDpi(int logical, unsigned dpi) {
  // Widened before multiplying, so the product cannot overflow: 390 at 144 dpi gives 56160 / 96 =
  // 585.
  return static_cast<int>(static_cast<long long>(logical) * dpi / kBaseDpi);
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> useLightTheme) {
  if (!useLightTheme) return std::nullopt;
  return *useLightTheme == 0;
}

}  // namespace tovrin::runner
