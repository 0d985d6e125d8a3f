// Pictures of the server-import dialog, the reviewer screen and the TV screens, in English and
// Russian, from fakes: the VPN scope runs over the in-process fake plug-in host.
#include "import_tv_screens.h"

#include "common/l10n/localization_scope.h"
#include "corvel/domain/corvel_impl.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/server_repository.h"
#include "data/repository/settings_repository.h"
#include "data/repository/subscription_repository.h"
#include "data/repository/vpn_repository_impl.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "data/services/server_ping_service.h"
#include "feature/reviewer/widgets/reviewer_screen.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/tv/widgets/tv_root_screen.h"
#include "feature/vpn/tunnel_connected_flag.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/widgets/server_link_dialog.h"
#include "scripted_pairing.h"
#include "support/fake_plugin_host.h"
#include "support/login_idle_auth.h"
#include "support/quillon_link_record.h"
#include "common/async/guarded.h"
#include "widgets/navigator.h"

#include <QApplication>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Each read gives newly made defaults and a write is dropped, so nothing done in one picture
// reaches the next.
class DefaultSettings final : public SettingsRepository {
 public:
  QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() override { co_return model::LocalVpnSettings{}; }
  QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings) override { co_return; }
};

class ListedServers final : public ServerRepository {
 public:
  // Filled by the renderer before ServersController fetches; selecting or clearing a server leaves
  // it as it is.
  QList<model::Server> servers;
  QCoro::Task<QList<model::Server>> getAllServers() override {
    QList<model::Server> copy = servers;  // co_return of the member itself would move it out
    co_return copy;
  }
  QCoro::Task<void> setSelectedServerId(std::int64_t) override { co_return; }
  QCoro::Task<void> clearSelectedServer() override { co_return; }
  // An ordinary function, not a coroutine, so the exception leaves at the call and not through the
  // task.
  QCoro::Task<model::Server> addNewServer(ServerValues) override { throw std::logic_error("not used"); }
};

// Each call ends at once with an empty, zero or false result, so syncing adds nothing to the
// servers listed by hand.
class NoCatalog final : public ManagedServerRepository {
 public:
  QCoro::Task<void> syncFromApi() override { co_return; }
  QCoro::Task<bool> applyMirrorCatalog() override { co_return false; }
  QCoro::Task<int> applyHostnameAliases(std::map<QString, QString>) override { co_return 0; }
  QCoro::Task<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServer() override { co_return std::nullopt; }
  QCoro::Task<void> refreshOptimalServerCache() override { co_return; }
  QCoro::Task<kelvo::OptimalServerSummary> fetchOptimalServer() override { co_return kelvo::OptimalServerSummary{}; }
};

// Access that is active after a refresh. The cache has nothing, so a screen must wait for
// refreshAccess before it can show the access.
class YearAccess final : public SubscriptionRepository {
 public:
  QCoro::Task<MobileAccess> refreshAccess() override {
    MobileAccess access;
    access.status = QStringLiteral("active");
    // A fixed instant, not counted from the manual clock, so the end date stays the same however
    // far the clock has been moved by earlier pictures.
    access.endsAt = Instant::fromMillis(4'070'908'800'000);
    access.durationDays = 365;
    co_return access;
  }
  QCoro::Task<std::optional<MobileAccess>> getCachedAccess() override { co_return std::nullopt; }
  QCoro::Task<PromoApplyResult> redeemPromo(QString, std::optional<QString>) override { co_return PromoApplyResult{}; }
  QCoro::Task<std::vector<MobilePromoRedemption>> getPromoRedemptions() override { co_return {}; }
  void markAccessOutdated() override {}
  bool accessOutdated() const override { return false; }
};

// The pictures measure no latency.
class NoConnectionsConnector final : public PingSocketConnector {
 public:
  // Throws straight from the call, so no ProbeSocket is made here and secureSocket has none from
  // this class to work on.
  QCoro::Task<ProbeSocket> connectSocket(QString, int, std::chrono::microseconds) override {
    throw std::runtime_error("no probes in pictures");
  }
  QCoro::Task<QByteArray> secureSocket(ProbeSocket, QString, QList<QByteArray>) override { co_return QByteArray(); }
};

// Takes the token by value, so the coroutine holds its own copy and a later change to the caller's
// variable does not affect a read already under way.
QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> token) { co_return token; }

// Builds a managed server from its id: 1 gives the remote id "r1" and an address ending in 1. The
// id fills the last part of an IPv4 address, so it has to stay below 255. The address range is one
// reserved for documentation.
model::Server listed(std::int64_t id, const char* name, const char* city) {
  return model::Server{.id = id,
                       .remoteId = QStringLiteral("r%1").arg(id),
                       .name = QString::fromUtf8(name),
                       .city = QString::fromUtf8(city),
                       .countryCode = QStringLiteral("de"),
                       .ipAddress = QStringLiteral("203.0.113.%1:443").arg(id),
                       .managed = true};
}

// Twenty rounds of 50 ms make one second of virtual time. Queued events are handled before each
// advance, so the screens see time pass in small steps instead of one jump.
void settle(testing::ManualClock& clock) {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    clock.advance(50ms);
  }
}

}  // namespace

// Each language gives eight pictures: the import dialog, two of the reviewer and five of the TV.
// The host, the plug-in layers, the resolver and the settings are shared by both languages, so a
// block that changes the host's state has to leave it fit for the next one.
void renderImportAndTvScreens(UiContext& ui, testing::ManualClock& clock, const GallerySave& save) {
  // The next four objects form a chain, each built on the one before. Being locals, they are
  // destroyed in reverse, so no layer outlives the one it uses.
  testsupport::FakePluginHost host;
  corvel::CorvelImpl corvel{host.appMessenger()};
  VpnDataSourceImpl source{corvel};
  VpnRepositoryImpl vpnRepository{source};
  TunnelConnectedFlag tunnelConnected;
  // The lookup function gives an empty list, so the pictures need no network for names.
  ServerEndpointAddressResolver addresses{
      [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; }, clock, clock};
  DefaultSettings settings;
  const char* languages[] = {"en", "ru"};
  for (const char* language : languages) {
    const QString suffix = QLatin1Char('_') + QString::fromLatin1(language);
    // Lives for the whole pass, longer than the screens in the blocks below that are built with
    // it.
    LocalizationScope l10n{{AppLocale::fromTag(QString::fromLatin1(language))}};

    // The import dialog as the home screen shows it.
    {
      Navigator navigator(ui);
      navigator.resize(390, 780);
      // A blank page as the root, so the dialog is pushed over something and can be popped again.
      navigator.setRoot(new QWidget);
      navigator.show();
      // The question ends when the dialog closes, and this function cannot await it, so it runs as
      // a guarded task beside the code that settles and saves.
      spawnGuarded(askServerLink(navigator, ui, kServerLinkTexts.of(l10n.localizations()), ServerLinkDialogKind::home),
                   "gallery import dialog");
      settle(clock);
      save(&navigator, QStringLiteral("import_dialog") + suffix);
      // Closing the dialog and settling once more lets the waiting task finish while the navigator
      // it was given still exists; the navigator is destroyed at the end of this block.
      navigator.pop();
      settle(clock);
    }

    // The reviewer: empty, then two cards with the first one connected.
    {
      // The host is set before the scope is made, and the scope is given the same state and a
      // matching snapshot, so the two agree from the start.
      host.setState(testsupport::FakePluginHost::State::connected);
      model::VpnConnectionSnapshot connected;
      connected.state = model::VpnState::connected;
      VpnScope scope{vpnRepository, model::VpnState::connected, connected, tunnelConnected, clock, clock,
                     VpnScope::Options{}};
      // Declared after the scope, so it is destroyed first and takes the reviewer screen with it.
      Navigator navigator(ui);
      navigator.resize(390, 780);
      auto* reviewer = new ReviewerScreen(ui, navigator, ReviewerDeps{scope, settings, addresses, l10n},
                                          [] { return new QWidget; });
      navigator.setRoot(reviewer);
      navigator.show();
      settle(clock);
      save(&navigator, QStringLiteral("reviewer_empty") + suffix);
      // The link is put together from numbered text fields, in the form the controller reads.
      // Names and addresses come from ranges reserved for examples, so they point at no real
      // server.
      reviewer->controller().addLink(testsupport::Record()
                                         .text(1, "edge-1.example.net")
                                         .text(2, "203.0.113.7:443")
                                         .text(5, "alice")
                                         .text(6, "secret")
                                         .link());
      // The second link differs from the first in carrying one more entry, a single raw byte,
      // which is added with entry() because it is not text.
      reviewer->controller().addLink(testsupport::Record()
                                         .text(1, "edge-2.example.net")
                                         .text(2, "198.51.100.20:8443")
                                         .text(5, "bob")
                                         .text(6, "secret")
                                         .entry(9, QByteArray(1, '\x02'))
                                         .link());
      settle(clock);
      save(&navigator, QStringLiteral("reviewer_list") + suffix);
      // Puts the shared host back, because the TV block below makes its scope as disconnected.
      host.setState(testsupport::FakePluginHost::State::disconnected);
    }

    // The TV: pairing, error, and the companion's two sections with the server dialog.
    {
      testsupport::IdleAuthRepository auth;
      ScriptedPairing pairing(clock, ScriptedPairing::Answer::full, false);
      YearAccess access;
      NoCatalog catalog;
      ListedServers stored;
      // Has to be set before fetchServers below, which reads the list from this repository.
      stored.servers = {listed(1, "Frankfurt 1", "Frankfurt"), listed(2, "Amsterdam 2", "Amsterdam")};
      NoConnectionsConnector connector;
      ServerPingService ping{4500ms, connector, clock, clock};
      ServersController servers{stored, ping, clock, clock};
      servers.fetchServers();
      VpnScope scope{vpnRepository, model::VpnState::disconnected, std::nullopt, tunnelConnected, clock, clock,
                     VpnScope::Options{}};
      // Empty at first, for the pairing and error pictures. It is declared outside the screens
      // because it has to outlast them.
      std::optional<QString> token;
      // Makes new dependencies for each call, as every picture gets its own screen, while the
      // fakes behind them stay the same.
      auto deps = [&] {
        // Captures the token by reference, so each read sees its value at that moment. Setting it
        // between two pictures is enough to change how the next screen starts.
        return TvRootDeps{.readToken = [&token] { return tokenOf(token); },
                          .auth = auth,
                          .pairing = pairing,
                          .subscription = access,
                          .managed = catalog,
                          .servers = servers,
                          .vpn = scope,
                          .endpointAddresses = addresses,
                          .localization = l10n,
                          .clock = clock,
                          .timers = clock};
      };
      // Takes one picture from a new screen: build, show, settle, run the step if there is one,
      // save. The screen is destroyed on return. An empty step is tested for, since calling an
      // empty std::function throws.
      auto shoot = [&](const QString& name, const std::function<void(TvRootScreen&)>& step) {
        TvRootScreen screen(ui, deps());
        screen.resize(1280, 720);
        screen.show();
        settle(clock);
        // Nothing settles after the step, so a step has to handle its own events before it
        // returns, or the picture may be taken too early.
        if (step) step(screen);
        save(&screen, name + suffix);
      };
      shoot(QStringLiteral("tv_pairing"), {});
      // Changes the shared fake, not a copy, so the next screen that asks for pairing gets this
      // answer. The full answer must therefore be pictured first.
      pairing.answer = ScriptedPairing::Answer::rateLimited;
      shoot(QStringLiteral("tv_error"), {});
      // From here on the screens start with a stored token. It is not cleared again, so the
      // pictures that need none have to stay above this line.
      token = QStringLiteral("stored");
      shoot(QStringLiteral("tv_home"), {});
      shoot(QStringLiteral("tv_profile"), [&](TvRootScreen& s) {
        s.controller().setSection(TvSection::profile);
        // One round of events with no clock advance lets the changed section lay itself out before
        // the picture.
        QApplication::processEvents();
      });
      shoot(QStringLiteral("tv_servers"), [&](TvRootScreen& s) {
        // Opens the servers on a screen newly built for this picture, not on the one that was
        // switched to the profile.
        s.showServers();
        QApplication::processEvents();
      });
    }
  }
}

}  // namespace tovrin
