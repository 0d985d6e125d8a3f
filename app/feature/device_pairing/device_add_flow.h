#pragma once

#include "common/async/lifetime_scope.h"

namespace tovrin {

class DevicePairingRepository;
class LocalizationScope;
class Navigator;
struct UiContext;

// Adding another device to the signed-in account: the choice sheet, then for the code choice the
// code page. True when a device was approved here (the device list is then out of date). Runs in
// the scope of the screen that opened it: the navigator outlives that screen, and nothing opens
// for a screen that is gone.
ScopedTask<bool> runAddDeviceFlow(LifetimeScope& caller, const UiContext& ui, Navigator& navigator,
                                  const LocalizationScope& localization, DevicePairingRepository& pairing);

}  // namespace tovrin
