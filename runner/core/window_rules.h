#pragma once

#include <cstdint>
#include <optional>

namespace tovrin::runner {

inline constexpr unsigned kBaseDpi = 96;

// Logical pixels to device pixels at `dpi`; fractions are cut off.
int scaleForDpi(int logical, unsigned dpi);

// From the system's "use light theme" value: a dark title bar when it is 0, light otherwise;
// nothing (leave the title bar alone) when the value could not be read.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> useLightTheme);

}  // namespace tovrin::runner
