#pragma once

// The home screen's world without a backend: the real VPN scope over the fake plug-in host, a
// scripted server store, a scripted latency connector and virtual time. Only the host's replies
// cross a thread, so virtual time moves only while no host call is on its way. Shared by the
// home tests and the gallery's home pictures.

#include "common/l10n/localization_scope.h"
#include "common/storage/preferences_store.h"
#include "common/theme/dark_theme.h"
#include "corvel/domain/corvel_impl.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/server_repository.h"
#include "data/repository/subscription_repository.h"
#include "data/repository/vpn_repository_impl.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/vpn/tunnel_connected_flag.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/home_diagnostics.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "servers/servers_fixtures.h"
#include "support/fake_plugin_host.h"
#include "support/in_flight_vpn_repository.h"
#include "support/manual_clock.h"
#include "widgets/app_haptics.h"
#include "widgets/ui_context.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovrin::testsupport {

// A managed server reachable on 127.0.0.1:<port>, in country "de" unless told.
inline model::Server server(std::int64_t id, int port, QString country = QStringLiteral("de"),
                            std::optional<double> load = std::nullopt) {
  model::Server s;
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

class FakeServerRepository final : public ServerRepository {
 public:
  QList<model::Server> servers;
  QCoro::Task<QList<model::Server>> getAllServers() override {
    QList<model::Server> out = servers;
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
  QCoro::Task<model::Server> addNewServer(ServerValues values) override {
    if (failAdds) throw std::runtime_error("store unavailable");
    std::int64_t id = 1;
    for (const auto& s : servers) id = std::max(id, s.id + 1);
    model::Server added{.id = id,
                        .name = values.name,
                        .ipAddress = values.ipAddress,
                        .domain = values.domain,
                        .username = values.username,
                        .password = values.password,
                        .vpnProtocol = values.vpnProtocol,
                        .dnsServers = values.dnsServers,
                        .routingProfile = model::RoutingProfile::defaultProfile()};
    servers.append(added);
    co_return added;
  }
};

class FakeManagedRepository final : public ManagedServerRepository {
 public:
  int syncs = 0;
  int mirrorApplies = 0;
  std::optional<kelvo::OptimalServerSummary> summary;
  // When set, a sync stays on the wire until it is ready.
  std::optional<Future<void>> syncHeld;
  // When set, every sync fails with it (after the hold).
  std::exception_ptr syncFailure;
  QCoro::Task<void> syncFromApi() override {
    ++syncs;
    if (syncHeld) co_await *syncHeld;
    if (syncFailure) std::rethrow_exception(syncFailure);
  }
  QCoro::Task<bool> applyMirrorCatalog() override {
    ++mirrorApplies;
    co_return false;
  }
  QCoro::Task<int> applyHostnameAliases(std::map<QString, QString>) override { co_return 0; }
  QCoro::Task<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServer() override { co_return summary; }
  int optimalRefreshes = 0;
  QCoro::Task<void> refreshOptimalServerCache() override {
    ++optimalRefreshes;
    co_return;
  }
  QCoro::Task<kelvo::OptimalServerSummary> fetchOptimalServer() override {
    co_return summary.value_or(kelvo::OptimalServerSummary{});
  }
};

class FakeDiagnostics final : public HomeDiagnostics {
 public:
  std::vector<Json> events;
  bool offerReport = false;
  int failures = 0;
  void record(const Json& event) override { events.push_back(event); }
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

// The account's access: a cached record and what a refresh gives.
class FakeSubscriptionRepository final : public SubscriptionRepository {
 public:
  std::optional<MobileAccess> cached;
  // None: the backend is unreachable.
  std::optional<MobileAccess> fresh;
  int refreshes = 0;
  QCoro::Task<MobileAccess> refreshAccess() override {
    ++refreshes;
    if (!fresh) throw std::runtime_error("unreachable");
    co_return MobileAccess(*fresh);
  }
  QCoro::Task<std::optional<MobileAccess>> getCachedAccess() override {
    co_return std::optional<MobileAccess>(cached);
  }
  QCoro::Task<PromoApplyResult> redeemPromo(QString, std::optional<QString>) override {
    throw std::logic_error("not used");
  }
  QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() override { co_return {}; }
  void markAccessOutdated() override {}
  bool accessOutdated() const override { return false; }
};

struct HomeHarness {
  QTemporaryDir dir;
  testing::ManualClock clock;
  FakePluginHost host;
  corvel::CorvelImpl corvel{host.appMessenger()};
  VpnDataSourceImpl source{corvel};
  VpnRepositoryImpl realRepository{source};
  InFlightVpnRepository repository{realRepository};
  TunnelConnectedFlag tunnelConnected;
  VpnScope scope{repository,
                 model::VpnState::disconnected,
                 model::VpnConnectionSnapshot::disconnectedSnapshot(),
                 tunnelConnected,
                 clock,
                 clock,
                 VpnScope::Options{}};
  std::unique_ptr<PreferencesStore> prefs =
      std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
  FakeServerRepository serverRepository;
  FakeManagedRepository managed;
  servers_test::ScriptedConnector connector{clock};
  ServerPingService ping{std::chrono::milliseconds(4500), connector, clock, clock};
  ServersController servers{serverRepository, ping, clock, clock};
  ServerEndpointAddressResolver addresses{
      [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; }, clock, clock};
  FakeDiagnostics diagnostics;
  LocalizationScope l10n{{AppLocale::fromTag(QStringLiteral("en"))}};
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  UiContext ui{clock, clock, motion, theme, haptics};

  HomeHarness() { host.setStopDelay(std::chrono::milliseconds(0)); }

  // Where the plug-in would write the tunnel's configuration.
  QString tunnelConfigFolder = QStringLiteral("/var/tmp/home-test");

  VpnHomeDeps deps() {
    return VpnHomeDeps{.vpn = scope,
                       .servers = servers,
                       .serverRepository = serverRepository,
                       .managedRepository = managed,
                       .pingService = ping,
                       .preferences = *prefs,
                       .endpointAddresses = addresses,
                       .diagnostics = diagnostics,
                       .localization = l10n,
                       .clock = clock,
                       .timers = clock,
                       .tunnelConfigFolder = tunnelConfigFolder};
  }

  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      clock.flush();
    }
  }

  // Steps virtual time until `done`, waiting in real time while a host call is on its way.
  bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    stepUntilHostSettled(clock, repository, done, step);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
  }

  // Moves virtual time on by `span` in `step`s, each once no host call is on its way: the host
  // answers in real time, and a loaded machine must not let a call's virtual time-out pass first.
  void advanceSettled(std::chrono::milliseconds span, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    for (auto passed = std::chrono::milliseconds(0); passed < span; passed += step) {
      stepUntil([&] { return repository.inFlight == 0; });
      clock.advance(step);
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }

  // Lets latency probes still sleeping on virtual time finish.
  void drain() {
    int advanced = 0;
    stepUntil([&] { return repository.inFlight == 0 && ++advanced > 20; }, std::chrono::milliseconds(500));
    stepUntil([&] { return repository.inFlight == 0; });
  }

  std::vector<QString> startedKeys() const { return host.startedKeys(); }
  std::size_t callsOf(std::string_view operation) const { return host.callsOf(operation); }
};

}  // namespace tovrin::testsupport
