#pragma once

#include "data/repository/mobile_access.h"

#include <QWidget>

#include <optional>

namespace tovrin {

struct ScreenContext;

// The profile with its mode flag off, over the root's services and the other features' pages,
// showing `access` (none: the cached record).
QWidget* buildProfileScreen(ScreenContext& ctx, std::optional<MobileAccess> access);

}  // namespace tovrin
