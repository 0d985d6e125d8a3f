// The profile over the assembled program: opened from home and by link, signing out to the login
// screen, support when the profile cannot load, and the remote configuration read through the
// process's one client.
#include "road_table.h"
#include "steps.h"

#include "feature/profile/profile_referral.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/profile/profile_screen.h"
#include "feature/profile/profile_texts.h"
#include "widgets/navigator.h"

#include <corvel/host_api_contract.h>

#include <algorithm>
#include <set>

namespace tovrin::roads {
namespace {

namespace op = ::tovrin::corvel::contract::op;

// A road begun with the tunnel up leaves it up.
void expectTunnelStillUp(Walk& w) {
  if (!w.world.road.connected) return;
  ROAD_CHECK(w) {
    EXPECT_EQ(w.run().vpn().state(), model::VpnState::connected);
    EXPECT_EQ(w.run().plugin().callsOf(op::kStop), 0u);
  }
}

// What a guest on the service's trial finds on a loaded profile: the trial's access card, the
// devices of the account, and no offer to sign in elsewhere by QR (that is for accounts without
// access).
bool trialProfileShows(Walk& w) {
  Program& run = w.run();
  if (!w.see(QStringLiteral("profile-access-card"))) return false;
  ROAD_CHECK(w) {
    const ProfileTexts& texts = profileTexts(run);
    EXPECT_EQ(run.textOf(QStringLiteral("profile-access-title")), texts.trialAccess);
    EXPECT_TRUE(run.textOf(QStringLiteral("profile-access-action")).contains(texts.getAccess));
    EXPECT_TRUE(run.sees(QStringLiteral("profile-devices-tile")));
    EXPECT_FALSE(run.sees(QStringLiteral("profile-show-device-qr-button")));
  }
  return true;
}

// The profile on top with its details and the account's devices fetched, nothing in flight.
bool profileRefreshed(Program& run) {
  ProfileScreen* page = profileOnTop(run);
  if (page == nullptr) return false;
  const ProfileController& c = page->controller();
  return c.state().profileLoaded && c.state().lastProfileRefreshAt && !c.state().refreshFailed && c.isIdle() &&
         !page->referralCard()->isLoading();
}

// A link carries no record: the profile starts from the one the account was last seen with.
bool profileByLink(Walk& w) {
  Program& run = w.run();
  return w.step(
      QStringLiteral("the profile by link, refreshed"), [&run] {
        run.openLink(QStringLiteral("tovrinvpn://profile"));
        return true;
      },
      [&run] { return profileRefreshed(run); });
}

// The trial guest's profile from home (its devices, not a pairing QR) and again by link.
bool profileFromHomeAndByLink(Walk& w) {
  Program& run = w.run();
  w.shown.signedIn = true;
  if (!openProfile(w) || !trialProfileShows(w) ||
      !w.tap(QStringLiteral("profile-devices-tile"), [&run] { return run.sees(QStringLiteral("profile-devices-sheet")); },
             QStringLiteral("the devices sheet"))) {
    return false;
  }
  ROAD_CHECK(w) EXPECT_FALSE(run.sees(QStringLiteral("qr-image")));
  if (!w.step(
          QStringLiteral("the devices sheet closed"),
          [&run] { return run.user().pressKey(QStringLiteral("profile-devices-sheet"), Qt::Key_Escape); },
          [&run] { return !run.sees(QStringLiteral("profile-devices-sheet")); }) ||
      !w.tap(QStringLiteral("profile-back"), [&run] { return !run.sees(QStringLiteral("profile-screen")); },
             QStringLiteral("the profile closed")) ||
      !profileByLink(w) || !trialProfileShows(w)) {
    return false;
  }
  expectTunnelStillUp(w);
  return true;
}

// Tried again: the profile's own "try again" where it offers one, else back home and the link
// once more.
bool profileAgain(Walk& w) {
  Program& run = w.run();
  const auto refreshed = [&run] { return profileRefreshed(run); };
  if (refreshed()) return true;
  if (run.sees(QStringLiteral("profile-details-retry"))) {
    return w.tap(QStringLiteral("profile-details-retry"), refreshed, QStringLiteral("the profile, refreshed"));
  }
  if (run.sees(QStringLiteral("profile-refresh-error"))) {
    auto* bar = run.user().find(QStringLiteral("profile-refresh-error"));
    auto* action = bar != nullptr ? bar->findChild<QWidget*>(QStringLiteral("app-snack-action")) : nullptr;
    if (action != nullptr) {
      return w.step(
          QStringLiteral("the profile, refreshed"),
          [action] {
            QTest::mouseClick(action, Qt::LeftButton);
            return true;
          },
          refreshed);
    }
  }
  if (profileOnTop(run) != nullptr &&
      !w.tap(QStringLiteral("profile-back"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); },
             QStringLiteral("home"))) {
    return false;
  }
  return w.see(QStringLiteral("home"), [&run] { return run.onPage(QStringLiteral("vpn-home-screen")); }) &&
         profileByLink(w);
}

// The guest opens the profile from home and signs out to the login screen.
bool signOut(Walk& w) {
  Program& run = w.run();
  const std::size_t stops = run.plugin().callsOf(op::kStop);
  if (!openProfile(w)) return false;
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("profile-display-name")), "Ada Lovelace");
    EXPECT_FALSE(run.sees(QStringLiteral("profile-refresh-error")));
  }
  if (!w.see(QStringLiteral("the referral card"), [&run] {
        ProfileScreen* profile = profileOnTop(run);
        return profile != nullptr && !profile->referralCard()->isLoading();
      }) ||
      !signOutFromProfile(w)) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitUntil([&] { return run.navigator().depth() == 1; }));
    EXPECT_TRUE(run.waitGone(QStringLiteral("profile-screen")));
    // A tunnel up goes with the account.
    if (w.world.road.connected) {
      EXPECT_GT(run.plugin().callsOf(op::kStop), stops);
    }
  }
  return true;
}

bool toHomeAsAdaLovelace(Walk& w) { return toHomeAs(w, QStringLiteral("Ada Lovelace")); }

// The failure stands where the account's details would be; what needs no profile stays, support
// among it; once the service answers again, the retry brings the details in place of the failure.
bool supportStaysReachableWhenTheProfileCannotLoad(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  w.shown.signedIn = true;
  if (!w.step(
          QStringLiteral("the profile's failure"), [&run, &service] {
            service.backend().failRoute("GET", "/me", 503);
            return run.click(QStringLiteral("vpn-home-profile-button"));
          },
          [&run] { return run.sees(QStringLiteral("profile-details-error")); })) {
    return false;
  }
  ProfileScreen* profile = profileOnTop(run);
  ROAD_CHECK(w) {
    EXPECT_EQ(run.textOf(QStringLiteral("profile-details-error-text")), profileTexts(run).refreshError);
    EXPECT_FALSE(profile->controller().state().profileLoaded);
    EXPECT_TRUE(run.sees(QStringLiteral("profile-promo-tile")));
    EXPECT_TRUE(run.sees(QStringLiteral("profile-info-tile")));
    EXPECT_FALSE(run.sees(QStringLiteral("profile-devices-tile")));
    EXPECT_FALSE(run.sees(QStringLiteral("profile-details-skeleton")));
  }
  if (!w.tap(QStringLiteral("profile-support-tile"), [&run] { return run.sees(QStringLiteral("support-diagnostics-screen")); },
             QStringLiteral("support")) ||
      !w.step(
          QStringLiteral("back on the profile"),
          [&run] { return run.user().pressKey(QStringLiteral("support-diagnostics-screen"), Qt::Key_Escape); },
          [&run] { return run.onPage(QStringLiteral("profile-screen")); }) ||
      !w.step(
          QStringLiteral("the details after a retry"),
          [&run, &service] {
            service.backend().restoreRoute("GET", "/me");
            return run.click(QStringLiteral("profile-details-retry"));
          },
          [&run] {
            ProfileScreen* page = profileOnTop(run);
            return page != nullptr && page->controller().state().profileLoaded;
          })) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_TRUE(run.waitGone(QStringLiteral("profile-details-error")));
    EXPECT_TRUE(run.sees(QStringLiteral("profile-support-tile")));
  }
  expectTunnelStillUp(w);
  return true;
}

// Tried again: the information page's own retry where its list failed.
bool informationAgain(Walk& w) {
  if (!w.run().canClick(QStringLiteral("info-retry"))) return true;
  return w.tap(QStringLiteral("info-retry"), [&w] { return w.run().sees(QStringLiteral("info-document-0")); },
               QStringLiteral("the information page's list"));
}

// A service of its own per screen made a client, and so a connection, per read: the reads of the
// information page and of the support chat, one after the other, now go over one connection.
bool screensReadTheConfigurationThroughOneClient(Walk& w) {
  Program& run = w.run();
  Service& service = w.service();
  w.shown.signedIn = true;
  // A request a sweep holds past the client's time-out stays on the service's side for the whole
  // road; the program gave up on it, so it does not count against quiet.
  if (!openProfile(w) ||
      !w.see(QStringLiteral("the service quiet"), [&service] { return service.quietButTheHeld(); })) {
    return false;
  }
  const std::size_t earlier = service.count("GET", "/config");
  // A read from a page: the next request to the route, fully answered.
  const auto readFrom = [&w, &service](const QString& what, const std::function<bool()>& open) {
    const std::size_t before = service.count("GET", "/config");
    return w.step(what, open,
                  [&service, before] { return service.count("GET", "/config") > before && service.quietButTheHeld(); });
  };
  for (int i = 0; i < 2; ++i) {
    if (!readFrom(QStringLiteral("the information page's read"),
                  [&run] {
                    return run.click(QStringLiteral("profile-info-tile")) && run.waitFor(QStringLiteral("info-links-screen"));
                  }) ||
        // A read that failed may have said so while the step before waited for quiet: the page
        // then offers its retry, and the road stops there.
        !w.see(QStringLiteral("the information page's list or its retry"),
               [&run] {
                 return run.sees(QStringLiteral("info-document-0")) || run.canClick(QStringLiteral("info-retry"));
               }) ||
        !run.sees(QStringLiteral("info-document-0")) ||
        !w.tap(QStringLiteral("info-back"), [&run] { return !run.sees(QStringLiteral("info-links-screen")); },
               QStringLiteral("the information page closed"))) {
      return false;
    }
  }
  if (!readFrom(QStringLiteral("the support chat's read"), [&run] {
        return run.click(QStringLiteral("profile-support-tile")) && run.waitFor(QStringLiteral("support-diagnostics-screen")) &&
               run.click(QStringLiteral("support-contact-button"));
      }) ||
      !w.see(QStringLiteral("the chat in the browser"), [&run] { return !run.browser().launched.isEmpty(); })) {
    return false;
  }
  ROAD_CHECK(w) {
    std::vector<int> ports = service.clientPorts("GET", "/config");
    ports.erase(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(std::min(earlier, ports.size())));
    EXPECT_EQ(ports.size(), 3u);
    if (!ports.empty()) {
      EXPECT_NE(ports.front(), 0);
    }
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u)
        << "the configuration reads came over " << std::set<int>(ports.begin(), ports.end()).size() << " connections";
  }
  return true;
}

}  // namespace

void addProfileRoads(std::vector<Road>& table) {
  const Road byLink{.name = "ProfileFromHomeAndByLink", .setUp = toHomeWithServers, .walk = profileFromHomeAndByLink, .again = profileAgain};
  table.push_back(byLink);
  table.push_back(whileConnected(byLink));
  const Road out{.name = "SignOut", .setUp = toHomeAsAdaLovelace, .walk = signOut};
  table.push_back(out);
  table.push_back(whileConnected(out));
  const Road support{.name = "SupportStaysReachableWhenTheProfileCannotLoad",
                     .setUp = toHome,
                     .walk = supportStaysReachableWhenTheProfileCannotLoad};
  table.push_back(support);
  table.push_back(whileConnected(support));
  table.push_back({.name = "ScreensReadTheConfigurationThroughOneClient",
                   .setUp = toHomeAsAdaLovelace,
                   .walk = screensReadTheConfigurationThroughOneClient,
                   .again = informationAgain});
}

}  // namespace tovrin::roads
