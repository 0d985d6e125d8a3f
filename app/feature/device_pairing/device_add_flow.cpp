/*
 * Opens the choice sheet and goes on to the scan screen only for the scan choice; the answer is
 * true only when that screen returned true.
 */
#include "feature/device_pairing/device_add_flow.h"

#include "feature/device_pairing/device_add_choice_sheet.h"
#include "feature/device_pairing/device_pairing_scan_screen.h"
#include "widgets/navigator.h"

namespace tovrin {

ScopedTask<bool> runAddDeviceFlow(LifetimeScope& /*caller*/, const UiContext& ui, Navigator& navigator,
                                  const LocalizationScope& localization, DevicePairingRepository& pairing) {
  const std::optional<DeviceAddMethod> method =
      co_await navigator.showCustomBottomSheet<DeviceAddMethod>(new DeviceAddChoiceSheet(ui, localization, pairing));
  // An invitation and a dismissed sheet, whose optional is empty, both end here without a scan
  // screen.
  if (method != DeviceAddMethod::scan) co_return false;
  const std::optional<bool> approved =
      co_await navigator.push<bool>(new DevicePairingScanScreen(ui, navigator, localization, pairing));
  co_return approved.value_or(false);
}

}  // namespace tovrin
