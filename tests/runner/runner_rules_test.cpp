/*
 * Checks the runner's decision rules inside this one process, with no window and no second
 * instance. The rules are called with plain values or small callbacks, and tables of inputs and
 * expected results cover their edge cases, so a new case is usually one more row. Two tests depend
 * on the order of their steps: the inbox test, where each step builds on what the last one left,
 * and the session bus test, which changes this process's environment between readings and puts it
 * back at its end.
 */
#include "core/launch.h"
#include "core/pending_link_inbox.h"
#include "window/title_bar_theme.h"
#include "core/window_rules.h"
#include "window/session_bus_ahead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tovrin::platform::DeepLinkSendResult;

TEST(PendingStartupLink, FirstMatchingArgumentInOrderWins) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--verbose", "tovrin://open?x=1"}, "tovrin://open?x=1"},
      // Argument order beats prefix order.
      {{"https://a.example/x", "tovrin://b"}, "https://a.example/x"},
      {{"TOVRIN://b"}, std::nullopt},
      {{"tovrinvpn://c"}, "tovrinvpn://c"},
      {{"http://plain", "xtovrin://d"}, std::nullopt},
      {{"", "tovrin://"}, "tovrin://"},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrin::runner::pendingStartupLink(c.arguments), c.link);
}

// The program's own name is left out of the result. The bad argument starts with a link prefix but
// ends in an encoded surrogate, so it turns into "" as a whole and the search goes on to the good
// link after it.
TEST(CommandLineArguments, UndecodableArgumentBecomesEmptyAndKeepsItsPlace) {
  std::string program = "Tovrin", option = "--x", bad = "tovrin://\xED\xA0\x80", good = "tovrin://ok\xC3\xA9";
  // The argument array needs writable character pointers, so the strings are named locals that
  // outlive it.
  std::vector<char*> argv = {program.data(), option.data(), bad.data(), good.data()};
  const auto arguments = tovrin::runner::getCommandLineArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(arguments, (std::vector<std::string>{"--x", "", good}));
  EXPECT_EQ(tovrin::runner::pendingStartupLink(arguments), good);
  EXPECT_EQ(tovrin::runner::utf8Argument(nullptr), "");
}

TEST(Utf8Validation, RejectsMalformedForms) {
  // The long valid row joins a two-byte, a three-byte and a four-byte sequence.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // stray continuation
      {"\xE2\x82", false},          // truncated at the end
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(tovrin::platform::isValidUtf8(bytes), valid) << bytes;
}

TEST(WindowRules, DpiScalingTruncates) {
  struct Case {
    unsigned dpi;
    int x, width, height;
  };
  // 96 dpi leaves sizes as they are. At 120 dpi the factor is 1.25, so 390 gives 487.5 and becomes
  // 487, and 10 gives 12.5 and becomes 12; rounding up would fail both.
  for (const auto& c : {Case{96, 10, 390, 780}, Case{144, 15, 585, 1170}, Case{120, 12, 487, 975}}) {
    EXPECT_EQ(tovrin::runner::scaleForDpi(10, c.dpi), c.x) << c.dpi;
    EXPECT_EQ(tovrin::runner::scaleForDpi(390, c.dpi), c.width) << c.dpi;
    EXPECT_EQ(tovrin::runner::scaleForDpi(780, c.dpi), c.height) << c.dpi;
  }
}

TEST(WindowRules, TitleBarFollowsLightThemeValue) {
  EXPECT_EQ(tovrin::runner::darkTitleBar(0u), true);
  EXPECT_EQ(tovrin::runner::darkTitleBar(1u), false);
  EXPECT_EQ(tovrin::runner::darkTitleBar(std::nullopt), std::nullopt);
  // The desktop's colour scheme: only "prefer dark" gives a dark title bar; unread leaves it alone.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::optional<bool>>> schemes = {
      {1u, true}, {2u, false}, {0u, false}, {std::nullopt, std::nullopt}};
  // The scheme is first turned into a light-theme value and then judged by the rule tested above,
  // so both functions must pass a missing value on.
  for (const auto& [scheme, dark] : schemes)
    EXPECT_EQ(tovrin::runner::darkTitleBar(tovrin::runner::useLightThemeFromColorScheme(scheme)), dark);
}

// A bus that can be reached, or started, is always asked for; only a start bound to find nothing
// skips the launcher's fork.
TEST(SessionBusAhead, OnlyAStartWithNoBusAndNoLauncherSkipsTheFork) {
  using tovrin::runner::SessionBusPlaces;
  struct Case {
    SessionBusPlaces places;
    bool vain;
  };
  // Each later row changes one value of the first, and that one change is enough to turn the
  // answer to false.
  const Case cases[] = {
      {{false, false, true, false}, true},
      {{true, false, true, false}, false},
      {{false, true, true, false}, false},
      {{false, false, true, true}, false},
      {{false, false, false, false}, false},
  };
  for (const Case& c : cases) {
    const SessionBusPlaces& p = c.places;
    EXPECT_EQ(tovrin::runner::onlyAVainLaunchAhead(p), c.vain)
        << p.addressGiven << p.userBusThere << p.displayGiven << p.launcherInstalled;
  }

  // Read from the environment: the address, and the user bus socket in the runtime folder. The
  // test's own variables come back however it ends.
  struct Restore {
    const char* name;
    // Read when the object is made, so both guards must stand before the first change to the
    // environment.
    QByteArray value = qgetenv(name);
    // A null array means the variable was not set at all, so it is removed again instead of being
    // left set but empty.
    ~Restore() { value.isNull() ? qunsetenv(name) : qputenv(name, value); }
  };
  const Restore address{"DBUS_SESSION_BUS_ADDRESS"};
  const Restore runtime{"XDG_RUNTIME_DIR"};
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", folder.path().toLocal8Bit());
  // Three readings, each after one more change: nothing there, then a file named "bus", then an
  // address as well. A plain file is enough for the second, since no connection is made to it.
  const SessionBusPlaces none = tovrin::runner::sessionBusPlacesNow();
  QFile bus(folder.filePath("bus"));
  ASSERT_TRUE(bus.open(QIODevice::WriteOnly));
  bus.close();
  const SessionBusPlaces userBus = tovrin::runner::sessionBusPlacesNow();
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
  const SessionBusPlaces given = tovrin::runner::sessionBusPlacesNow();
  EXPECT_FALSE(none.addressGiven);
  EXPECT_FALSE(none.userBusThere);
  EXPECT_TRUE(userBus.userBusThere);
  EXPECT_TRUE(given.addressGiven);
}

TEST(PendingLinkInbox, StateTable) {
  tovrin::runner::PendingLinkInbox inbox;
  EXPECT_EQ(inbox.consume(), std::nullopt);

  // Consuming takes the link out, so asking a second time finds nothing.
  inbox.setPending("tovrin://start");
  EXPECT_EQ(inbox.consume(), "tovrin://start");
  EXPECT_EQ(inbox.consume(), std::nullopt);

  // A received link stays pending after it was announced; a later one replaces it.
  inbox.receive("tovrin://one");
  inbox.receive("tovrin://two");
  EXPECT_EQ(inbox.consume(), "tovrin://two");
  EXPECT_EQ(inbox.consume(), std::nullopt);

  inbox.setPending("tovrin://x");
  // Setting no link clears the one that was waiting.
  inbox.setPending(std::nullopt);
  EXPECT_EQ(inbox.consume(), std::nullopt);
}

TEST(ForwardDeepLink, OpenFailuresPauseWriteFailuresRetryAtOnceSharingTwentyAttempts) {
  struct Case {
    std::vector<DeepLinkSendResult> results;  // repeated last when exhausted
    bool sent;
    int attempts;
    int pauses;
  };
  const std::vector<Case> cases = {
      {{DeepLinkSendResult::Sent}, true, 1, 0},
      {{DeepLinkSendResult::OpenFailed}, false, 20, 20},
      {{DeepLinkSendResult::WriteFailed}, false, 20, 0},
      {{DeepLinkSendResult::OpenFailed, DeepLinkSendResult::WriteFailed, DeepLinkSendResult::Sent}, true, 3, 1},
  };
  // In the last row the failed open costs one pause, the failed write none, and the third attempt
  // succeeds: three attempts, one pause. When every open fails, the twentieth failure is followed
  // by a pause too.
  for (const auto& c : cases) {
    int attempts = 0, pauses = 0;
    const bool sent = tovrin::runner::forwardDeepLink(
        [&] {
          // The index stops at the last result, so a row with one result gives it to every
          // attempt. A row needs at least one result, or the size minus one would wrap around.
          const auto index = std::min<std::size_t>(attempts++, c.results.size() - 1);
          return c.results[index];
        },
        [&](std::chrono::milliseconds pause) {
          EXPECT_EQ(pause, tovrin::runner::kForwardRetryPause);
          ++pauses;
        });
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
  }
}

}  // namespace
