#pragma once

#include "di/app_services.h"
#include "support/fake_plugin_host.h"
#include "support/manual_clock.h"
#include "support/shell_fake_url_launcher.h"

#include "data/services/network/connectivity_facility.h"
#include "platform/fake_connectivity.h"
#include "platform/fake_key_protection.h"

#include <QTemporaryDir>
#include <memory>

namespace tovrin::testing {

// The outside world of one application run: a temporary app-support folder, the fake plug-in
// host, fake key protection and connectivity, virtual time.
struct RootWorld {
  static inline const QString kUnreachableApi = QStringLiteral("https://127.0.0.1:9/api/v1");

  QTemporaryDir folder;
  testsupport::FakePluginHost plugin;
  platform::FakeKeyProtection keys;
  ManualClock clock;
  FakeUrlLauncher launcher;

  AppEnvironment environment() {
    AppEnvironment env;
    env.messenger = &plugin.appMessenger();
    env.appSupportDir = folder.path();
    env.keyProtection = &keys;
    env.clock = &clock;
    env.timers = &clock;
    env.urlLauncher = &launcher;
    env.appVersion = QStringLiteral("1.4.0");
    env.connectivity = std::make_unique<SystemConnectivityFacility>(
        std::make_unique<platform::fake::FakeConnectivityMonitor>(), false);
    env.probeThread = false;
    // Nothing listens on the discard port: requests are refused at once, never sent elsewhere.
    env.apiEndpoints = kelvo::ApiEndpoints{kUnreachableApi, {kUnreachableApi}, {}, {}};
    return env;
  }
  QString path(const QString& name) const { return folder.filePath(name); }
};

}  // namespace tovrin::testing
