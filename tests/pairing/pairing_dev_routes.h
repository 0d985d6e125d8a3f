#pragma once

// The development backend's pairing routes on a fixture's virtual time, mounted on the fixture's
// fake backend, with the fixture's device signed in as a guest.

#include "dev_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

namespace tovrin::pairingtest {

struct DevRoutes {
  const tovrin::testing::ManualClock* routesClock = nullptr;
  devbackend::DevBackend routes{[this] {
    devbackend::DevBackendOptions options;
    options.now = [this] {
      return devbackend::SystemTime(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds(routesClock->now().micros())));
    };
    return options;
  }()};
};

// The routes come first so that they outlive the fake backend that serves them.
template <class Fixture>
class WithDevRoutes : public DevRoutes, public Fixture {
 public:
  WithDevRoutes() {
    routesClock = &this->clock;
    this->fake.mount(routes);
    tovrin::testsupport::waitTask(this->repository.loginAsGuest());
  }

  // A pairing shown by another, signed-out device.
  tovrin::kelvo::DevicePairingCreateData otherDevicePairing() {
    tovrin::kelvo::DevicePairingCreateRequest request;
    request.device.uid = QStringLiteral("other-device");
    request.device.model = QStringLiteral("Other");
    return tovrin::testsupport::waitTask(this->api.createDevicePairingUnauthenticated(request));
  }
};

}  // namespace tovrin::pairingtest
