/*
 * Draws the banner cards and the VPN settings screens over fakes and hands each finished widget to
 * the caller's `save`. The cards go on one plain page for each language. After that a loop over
 * language and tunnel state builds a new scope and navigator, then stacks the settings screen, the
 * expert screen and, while disconnected, the routes editor, with a picture after each push. The
 * settings, the empty server list, the address resolver and the connected flag are shared by the
 * passes of that loop. The screens run on the manual clock, so each has to be settled before it is
 * saved.
 */
#include "home_pictures.h"

#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "data/repository/settings_repository.h"
#include "data/repository/vpn_repository.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "data/repository/server_repository.h"
#include "feature/vpn/tunnel_connected_flag.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/home_access_texts.h"
#include "feature/vpn_home/widgets/mobile_app_banner_card.h"
#include "feature/vpn_home/widgets/vpn_expert_settings_screen.h"
#include "feature/vpn_home/widgets/vpn_settings_screen.h"
#include "support/manual_clock.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QVBoxLayout>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
// The settings navigator takes the full size; the banner page takes just the width and sets its
// own height.
constexpr QSize kWindow{390, 780};

// A tunnel that stays in the state it was made with.
class StillVpnRepository final : public VpnRepository {
 public:
  explicit StillVpnRepository(model::VpnState state) : state_(state) {}
  // This class sends nothing into states_, so a listener hears no change; the fixed state is
  // reached through requestState and the snapshot.
  Broadcast<model::VpnState> stateStream() override { return states_; }
  // Starting ignores its arguments and leaves state_ alone, so a start cannot change what a
  // picture shows.
  QCoro::Task<Broadcast<model::VpnState>> startListenToStates(QStringList, model::AndroidPerAppSplitConfig,
                                                              model::RoutingProfile, model::Server) override {
    co_return Broadcast<model::VpnState>(states_);
  }
  QCoro::Task<void> stop() override { co_return; }
  QCoro::Task<model::VpnState> requestState() override { co_return model::VpnState(state_); }
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override {
    // The fields besides the state keep their disconnected values, so a connected snapshot from
    // here differs from a disconnected one in its state alone.
    model::VpnConnectionSnapshot s = model::VpnConnectionSnapshot::disconnectedSnapshot();
    s.state = state_;
    co_return s;
  }
  QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() override { co_return Broadcast<model::VpnLog>{}; }
  QCoro::Task<void> updateConfiguration(QStringList, model::AndroidPerAppSplitConfig, model::RoutingProfile,
                                        model::Server) override {
    co_return;
  }
  QCoro::Task<void> deleteConfiguration() override { co_return; }

 private:
  model::VpnState state_;
  Broadcast<model::VpnState> states_;
};

// Keeps the settings in memory. `stored` is public so the renderer can seed it before the screens
// load and read it again for the routes editor. A write replaces the whole value and would be seen
// by the passes that follow.
class StoredSettings final : public SettingsRepository {
 public:
  model::LocalVpnSettings stored;
  // Returns an explicit copy, so `stored` still holds its values for the next read.
  QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() override { co_return model::LocalVpnSettings(stored); }
  QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) override {
    stored = std::move(settings);
    co_return;
  }
};

class NoServers final : public ServerRepository {
 public:
  QCoro::Task<QList<model::Server>> getAllServers() override { co_return QList<model::Server>{}; }
  QCoro::Task<void> setSelectedServerId(std::int64_t) override { co_return; }
  QCoro::Task<void> clearSelectedServer() override { co_return; }
  // There is no co_return in the body, so this is an ordinary function: it throws at the call
  // itself, not when the task is awaited.
  QCoro::Task<model::Server> addNewServer(ServerValues) override { throw std::logic_error("not used"); }
};

const QString kIcon = QStringLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2l3 7h7l-5.5 4.5 2 7.5-6.5-4.5-6.5 4.5 2-7.5L2 9h7z"/></svg>)");

// Builds one page with four cards, saves it and deletes it. The language comes from the flag
// alone, through the text table and the inline strings, so no LocalizationScope is needed around
// the call.
void bannerCards(const std::function<QImage(QWidget*, const QString&)>& save, bool russian) {
  const HomeAccessTexts& t = russian ? kHomeAccessTexts.ru : kHomeAccessTexts.en;
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("app-page"));
  // Has the style draw the page's background, so a style sheet rule for the object name above can
  // fill it.
  page->setAttribute(Qt::WA_StyledBackground);
  // The height has room to spare: four cards of 72, three gaps of 12 and two margins of 16 make
  // 356 of the 420, and the stretch at the end takes the rest.
  page->resize(kWindow.width(), 420);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  const auto add = [column](MobileAppBannerCard::Params params) {
    auto* card = new MobileAppBannerCard(std::move(params));
    card->setFixedHeight(72);
    // The layout gives the card to the page as its parent, so deleting the page frees it.
    column->addWidget(card);
  };
  // The colours are alpha first: 0x33 is 51 of 255, about a fifth opaque, fading to 0x12, about 7
  // percent.
  add({.title = t.noAccess, .subtitle = t.noAccessNew, .background = QColor::fromRgba(0x33F59E0B),
       .backgroundEnd = QColor::fromRgba(0x12F97316), .subtitleColor = QColor::fromRgba(0xFFFDE68A),
       .glyph = 0xE002, .glyphColor = QColor::fromRgba(0xFFFBBF24)});
  add({.title = t.expiresSoon, .subtitle = t.expiresToday, .background = QColor::fromRgba(0x33F59E0B),
       .backgroundEnd = QColor::fromRgba(0x12F97316), .subtitleColor = QColor::fromRgba(0xFFFDE68A),
       .glyph = 0xE002, .glyphColor = QColor::fromRgba(0xFFFBBF24)});
  // The date is fixed text, so this card looks the same whatever the clock says.
  add({.title = t.trialActive, .subtitle = t.trialUntil.arg(russian ? QStringLiteral("5 марта") : QStringLiteral("5 March")),
       .background = QColor::fromRgba(0x2638BDF8), .subtitleColor = QColor::fromRgba(0xFF7DD3FC),
       .showChevron = true, .glyph = 0xE3E7, .glyphColor = QColor::fromRgba(0xFF7DD3FC),
       .glyphCircle = QColor::fromRgba(0x3338BDF8)});
  // This card takes an SVG instead of a glyph and has an opaque background, and its words are
  // written here because they are not read from the text table.
  add({.title = russian ? QStringLiteral("Новые серверы в Токио") : QStringLiteral("New servers in Tokyo"),
       .subtitle = russian ? QStringLiteral("Уже в списке") : QStringLiteral("Already in the list"),
       .iconSvg = kIcon, .background = QColor::fromRgba(0xFF1E3A8A), .showChevron = true});
  // Without the stretch the spare height would be spread between the fixed-height cards instead of
  // staying below them.
  column->addStretch();
  save(page, QStringLiteral("home_banners_%1").arg(russian ? QStringLiteral("ru") : QStringLiteral("en")));
  // The page has no parent, so it is freed here; `save` must be done with the pointer when it
  // returns.
  delete page;
}

}  // namespace

void renderHomeAccessAndSettings(const UiContext& ui, testing::ManualClock& clock,
                                 const std::function<QImage(QWidget*, const QString&)>& save) {
  bannerCards(save, false);
  bannerCards(save, true);

  StoredSettings settings;
  // Seeded once before the loop, so each pass starts with two bypass rules to show.
  settings.stored.bypassRules = {QStringLiteral("ru"), QStringLiteral("de.example")};
  NoServers servers;
  // The lookup function answers with an empty list, so no name is really resolved.
  ServerEndpointAddressResolver addresses(
      [](QString) -> QCoro::Task<QList<QHostAddress>> { co_return QList<QHostAddress>{}; }, clock, clock);
  TunnelConnectedFlag flag;
  // Runs eight rounds of 100 ms, 800 ms of virtual time, handling queued events before each
  // advance. Events queued by the last advance wait for the next call or for `save`.
  const auto settle = [&clock] {
    for (int i = 0; i < 8; ++i) {
      QApplication::processEvents();
      clock.advance(100ms);
    }
  };
  for (const bool russian : {false, true}) {
    for (const model::VpnState state : {model::VpnState::disconnected, model::VpnState::connected}) {
      // Leaves three passes: English disconnected, English connected and Russian disconnected.
      // They give 3 + 2 + 3 = 8 pictures, after the two banner pages.
      if (russian && state == model::VpnState::connected) continue;
      LocalizationScope l10n{{AppLocale::fromTag(russian ? QStringLiteral("ru") : QStringLiteral("en"))}};
      StillVpnRepository repository(state);
      VpnScope scope(repository, state, std::nullopt, flag, clock, clock, VpnScope::Options{});
      // Gives "en", "locked_en" or "ru", so a picture is named, for example,
      // vpn_settings_locked_en.
      const QString suffix = (state == model::VpnState::connected ? QStringLiteral("locked_") : QString()) +
                             (russian ? QStringLiteral("ru") : QStringLiteral("en"));
      auto* nav = new Navigator(ui);
      nav->resize(kWindow);
      VpnSettingsDeps deps{.ui = ui,
                           .navigator = *nav,
                           .settings = settings,
                           .persistence = {settings, servers, scope, addresses},
                           .vpn = scope,
                           .localization = l10n};
      nav->setRoot(new VpnSettingsScreen(deps, std::nullopt));
      nav->show();
      settle();
      save(nav, QStringLiteral("vpn_settings_") + suffix);
      auto* advanced = new VpnExpertSettingsScreen(deps, std::nullopt);
      // The push is a task, and this function is not a coroutine that could await it, so it is
      // started on its own while the code goes on to settle and save.
      spawnGuarded(nav->push<bool>(advanced));
      settle();
      save(nav, QStringLiteral("vpn_advanced_settings_") + suffix);
      if (state == model::VpnState::disconnected) {
        // The starting text has one route on each line. This function seeds just bypassRules, so
        // excludedRoutes has the model's own default unless a screen has stored something else.
        LinesEditorScreen::Config config{
            .screenKey = QStringLiteral("vpn-expert-routes-screen"),
            .fieldKey = QStringLiteral("vpn-expert-routes-field"),
            .saveKey = QStringLiteral("vpn-expert-routes-save-button"),
            .title = russian ? kVpnSettingsTexts.ru.routesTitle : kVpnSettingsTexts.en.routesTitle,
            .description = russian ? kVpnSettingsTexts.ru.routesEditorDescription
                                   : kVpnSettingsTexts.en.routesEditorDescription,
            .hint = russian ? kVpnSettingsTexts.ru.routesHint : kVpnSettingsTexts.en.routesHint,
            .example = QStringLiteral("192.168.0.0/16\n10.0.0.0/8"),
            .info = QString(),
            .note = russian ? kVpnSettingsTexts.ru.routesNote : kVpnSettingsTexts.en.routesNote,
            .initialText = settings.stored.excludedRoutes.join(QLatin1Char('\n')),
            .routes = true};
        // The callback returns the settings unchanged and ignores the typed text, as the picture
        // needs no edit applied.
        spawnGuarded(nav->push<bool>(new LinesEditorScreen(deps, config, settings.stored, std::nullopt,
                                                           [](const model::LocalVpnSettings& s, const QString&) { return s; })));
        settle();
        save(nav, QStringLiteral("vpn_routes_editor_") + suffix);
      }
      // Deleted by hand before the pass ends, because its screens were built on the scope,
      // repository and localization declared above, which go away at the closing brace. The last
      // settle lets leftover work run while those still exist.
      delete nav;
      settle();
    }
  }
}

}  // namespace tovrin
