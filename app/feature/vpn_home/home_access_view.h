#pragma once

#include "common/time/instant.h"

#include <cstdint>
#include <optional>

namespace tovrin {

struct MobileAccess;

// An access of this many plan days or more never expires as far as the home screen is concerned.
inline constexpr std::int64_t kLifetimeAccessDays = 36500;

// Whole days from `now` to the access's (effective) end, for an active, non-lifetime access;
// none otherwise. An access still reported active after its end date gives 0, so it reads as
// ending today rather than a negative count or "tomorrow".
std::optional<std::int64_t> homeAccessDaysLeft(const MobileAccess& access, Instant now);

}  // namespace tovrin
