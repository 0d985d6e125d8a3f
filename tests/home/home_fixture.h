#pragma once

// The home screen built on the shared home harness, for GoogleTest.

#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/vpn_status_button.h"
#include "support/home_harness.h"
#include "widgets/elided_label.h"
#include "widgets/terminal_type_text.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin::home_test {

using namespace std::chrono_literals;
using tovrin::model::Server;
using tovrin::model::VpnState;
using tovrin::testsupport::FakeDiagnostics;
using tovrin::testsupport::FakeManagedRepository;
using tovrin::testsupport::FakeServerRepository;
using tovrin::testsupport::FakeSubscriptionRepository;
using tovrin::testsupport::FakePluginHost;
using tovrin::testsupport::InFlightVpnRepository;
using tovrin::testsupport::server;

class HomeTest : public ::testing::Test, protected tovrin::testsupport::HomeHarness {
 protected:
  std::unique_ptr<tovrin::VpnHomeScreen> screen;

  void TearDown() override {
    screen.reset();
    drain();
  }

  // Two servers of one country on ports whose probes answer after 300 and 20 ms.
  void twoServersOfOneCountry() {
    serverRepository.servers = {server(1, 4001), server(2, 4002)};
    connector.scripts[4001] = {300ms, false};
    connector.scripts[4002] = {20ms, false};
  }

  // Loads the servers, resolves the VPN state and shows the screen.
  void openScreen() {
    servers.fetchServers();
    settle();
    screen = std::make_unique<tovrin::VpnHomeScreen>(ui, deps());
    screen->resize(390, 800);
    screen->show();
    ASSERT_TRUE(stepUntil([&] { return scope.stateResolved() && !screen->controller().isLoadingLocalVpnSettings(); }));
  }

  const tovrin::VpnHomeView& view() const { return screen->view(); }
  // The name in the sheet header, whole (the label may show it cut).
  QString headerTitle() const {
    return screen->findChild<tovrin::ElidedLabel*>(QStringLiteral("vpn-home-sheet-header-title"))->fullText();
  }
  QString headerStatus() const {
    return screen->findChild<QWidget*>(QStringLiteral("vpn-home-sheet-header-subtitle"))->accessibleName();
  }
  tovrin::VpnStatusButton* button() const {
    return screen->findChild<tovrin::VpnStatusButton*>(QStringLiteral("vpn-home-primary-button"));
  }
  void clickButton() { QTest::mouseClick(button(), Qt::LeftButton); }
  // Every snack-bar text the screen asked for.
  std::vector<QString> snacks;
  void watchSnacks() {
    QObject::connect(&screen->controller(), &tovrin::VpnHomeController::snackRequested, screen.get(),
                     [this](const QString& text, tovrin::AppSnackKind) { snacks.push_back(text); });
  }
};

}  // namespace tovrin::home_test
