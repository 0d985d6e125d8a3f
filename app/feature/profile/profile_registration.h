#pragma once

#include <QWidget>

namespace tovrin {

struct ScreenContext;

// The profile with its mode flag off, over the root's services and the other features' pages.
QWidget* buildProfileScreen(ScreenContext& ctx);

}  // namespace tovrin
