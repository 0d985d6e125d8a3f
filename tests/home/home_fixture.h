#pragma once

// The home screen over the real VPN scope and the fake plug-in host, a scripted server store,
// a scripted latency connector and virtual time. Only the host's replies cross a thread, so
// virtual time moves only while no host call is on its way.

#include "common/l10n/localization_scope.h"
#include "common/storage/preferences_store.h"
#include "common/theme/dark_theme.h"
#include "corvel/domain/corvel_impl.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/server_repository.h"
#include "data/repository/vpn_repository_impl.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/home_diagnostics.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "feature/vpn_home/vpn_status_button.h"
#include "servers/servers_fixtures.h"
#include "support/fake_plugin_host.h"
#include "support/in_flight_vpn_repository.h"
#include "support/manual_clock.h"
#include "widgets/app_haptics.h"
#include "widgets/ui_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include "widgets/terminal_type_text.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace tovrin::home_test {

using namespace std::chrono_literals;
using tovrin::model::Server;
using tovrin::model::VpnState;
using tovrin::testsupport::FakePluginHost;

// A managed server reachable on 127.0.0.1:<port>, in country "de" unless told.
inline Server server(std::int64_t id, int port, QString country = QStringLiteral("de"),
                     std::optional<double> load = std::nullopt) {
  Server s;
  s.id = id;
  s.remoteId = QStringLiteral("r%1").arg(id);
  s.name = QStringLiteral("Edge %1").arg(id);
  s.city = QStringLiteral("City %1").arg(id);
  s.countryCode = country;
  s.ipAddress = QStringLiteral("127.0.0.1:%1").arg(port);
  s.domain = QStringLiteral("edge%1.example.net").arg(id);
  s.username = QStringLiteral("u");
  s.password = QStringLiteral("p");
  s.managed = true;
  s.loadScore = load;
  return s;
}

class FakeServerRepository final : public tovrin::ServerRepository {
 public:
  QList<Server> servers;
  QCoro::Task<QList<Server>> getAllServers() override {
    QList<Server> out = servers;
    for (auto& s : out) s.pingMs.reset();
    co_return out;
  }
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override {
    for (auto& s : servers) s.selected = s.id == id && s.available;
    co_return;
  }
  QCoro::Task<void> clearSelectedServer() override {
    for (auto& s : servers) s.selected = false;
    co_return;
  }
  // Stores a local server as the store would; `failAdds` refuses instead.
  bool failAdds = false;
  QCoro::Task<Server> addNewServer(tovrin::ServerValues values) override {
    if (failAdds) throw std::runtime_error("store unavailable");
    std::int64_t id = 1;
    for (const auto& s : servers) id = std::max(id, s.id + 1);
    Server added{.id = id,
                 .name = values.name,
                 .ipAddress = values.ipAddress,
                 .domain = values.domain,
                 .username = values.username,
                 .password = values.password,
                 .vpnProtocol = values.vpnProtocol,
                 .dnsServers = values.dnsServers,
                 .routingProfile = tovrin::model::RoutingProfile::defaultProfile()};
    servers.append(added);
    co_return added;
  }
};

class FakeManagedRepository final : public tovrin::ManagedServerRepository {
 public:
  int syncs = 0;
  int mirrorApplies = 0;
  std::optional<tovrin::kelvo::OptimalServerSummary> summary;
  QCoro::Task<void> syncFromApi() override {
    ++syncs;
    co_return;
  }
  QCoro::Task<bool> applyMirrorCatalog() override {
    ++mirrorApplies;
    co_return false;
  }
  QCoro::Task<int> applyHostnameAliases(std::map<QString, QString>) override { co_return 0; }
  QCoro::Task<std::optional<tovrin::kelvo::OptimalServerSummary>> getCachedOptimalServer() override {
    co_return summary;
  }
  QCoro::Task<void> refreshOptimalServerCache() override { co_return; }
  QCoro::Task<tovrin::kelvo::OptimalServerSummary> fetchOptimalServer() override {
    co_return summary.value_or(tovrin::kelvo::OptimalServerSummary{});
  }
};

class FakeDiagnostics final : public tovrin::HomeDiagnostics {
 public:
  std::vector<tovrin::Json> events;
  bool offerReport = false;
  int failures = 0;
  void record(const tovrin::Json& event) override { events.push_back(event); }
  QCoro::Task<bool> registerConnectionFailure() override {
    ++failures;
    co_return offerReport;
  }
  QCoro::Task<void> connectionSucceeded() override { co_return; }
  QCoro::Task<void> flush() override { co_return; }

  int count(const std::string& name, const std::string& operation) const {
    int n = 0;
    for (const auto& e : events) n += e.value("name", "") == name && e.value("operation", "") == operation ? 1 : 0;
    return n;
  }
};

using tovrin::testsupport::InFlightVpnRepository;

struct RecordingHaptics : tovrin::AppHaptics {};

class HomeTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  tovrin::testing::ManualClock clock;
  FakePluginHost host;
  tovrin::corvel::CorvelImpl corvel{host.appMessenger()};
  tovrin::VpnDataSourceImpl source{corvel};
  tovrin::VpnRepositoryImpl realRepository{source};
  InFlightVpnRepository repository{realRepository};
  tovrin::TunnelConnectedFlag tunnelConnected;
  tovrin::VpnScope scope{repository,
                         VpnState::disconnected,
                         tovrin::model::VpnConnectionSnapshot::disconnectedSnapshot(),
                         tunnelConnected,
                         clock,
                         clock,
                         tovrin::VpnScope::Options{}};
  std::unique_ptr<tovrin::PreferencesStore> prefs;
  FakeServerRepository serverRepository;
  FakeManagedRepository managed;
  tovrin::servers_test::ScriptedConnector connector{clock};
  tovrin::ServerPingService ping{4500ms, connector, clock, clock};
  tovrin::ServersController servers{serverRepository, ping, clock, clock};
  tovrin::ServerEndpointAddressResolver addresses{
      [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; }, clock, clock};
  FakeDiagnostics diagnostics;
  tovrin::LocalizationScope l10n{{tovrin::AppLocale::fromTag(QStringLiteral("en"))}};
  tovrin::MotionSettings motion;
  tovrin::ThemeData theme = tovrin::DarkTheme::data();
  RecordingHaptics haptics;
  tovrin::UiContext ui{clock, clock, motion, theme, haptics};
  std::unique_ptr<tovrin::VpnHomeScreen> screen;

  void SetUp() override {
    host.setStopDelay(0ms);
    prefs = std::make_unique<tovrin::PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
  }
  void TearDown() override {
    screen.reset();
    // Lets latency probes still sleeping on virtual time finish.
    int advanced = 0;
    stepUntil([&] { return repository.inFlight == 0 && ++advanced > 20; }, 500ms);
    stepUntil([&] { return repository.inFlight == 0; });
  }

  tovrin::VpnHomeDeps deps() {
    return tovrin::VpnHomeDeps{.vpn = scope,
                               .servers = servers,
                               .serverRepository = serverRepository,
                               .managedRepository = managed,
                               .pingService = ping,
                               .preferences = *prefs,
                               .endpointAddresses = addresses,
                               .diagnostics = diagnostics,
                               .localization = l10n,
                               .clock = clock,
                               .timers = clock};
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

  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      clock.flush();
    }
  }

  bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds step = 5ms) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 20'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (done()) break;
      if (repository.inFlight > 0) {
        QThread::yieldCurrentThread();
        continue;
      }
      clock.advance(step);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
  }

  std::vector<QString> startedKeys() const {
    std::vector<QString> keys;
    for (const auto& c : host.calls()) {
      if (c.operation != ::tovrin::corvel::contract::op::kStart) continue;
      const auto* list = c.arguments.getIf<tovrin::engine::EncodableList>();
      if (list != nullptr && !list->empty() && (*list)[0].getIf<QString>() != nullptr) {
        keys.push_back(*(*list)[0].getIf<QString>());
      }
    }
    return keys;
  }
  std::size_t callsOf(std::string_view operation) const {
    std::size_t n = 0;
    for (const auto& c : host.calls()) n += c.operation == operation ? 1 : 0;
    return n;
  }

  const tovrin::VpnHomeView& view() const { return screen->view(); }
  QString headerTitle() const {
    return screen->findChild<QLabel*>(QStringLiteral("vpn-home-sheet-header-title"))->text();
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
