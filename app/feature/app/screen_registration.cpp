#include "feature/app/screen_registry.h"

#include "di/repository_factory.h"
#include "feature/device_pairing/device_add_flow.h"
#include "feature/device_pairing/device_pairing_qr_screen.h"
#include "widgets/navigator.h"

namespace tovrin {

void registerFeatureScreens(ScreenRegistry& registry) {
  registry.qrPairing = [](ScreenContext& c) -> QWidget* {
    return new DevicePairingQrScreen(c.ui, c.navigator, c.localization, c.repositories.devicePairingRepository(),
                                     c.repositories.authRepository());
  };
  registry.addDevice = [](ScreenContext& c) {
    return runAddDeviceFlow(c.ui, &c.navigator, c.localization, c.repositories.devicePairingRepository());
  };
}

}  // namespace tovrin
