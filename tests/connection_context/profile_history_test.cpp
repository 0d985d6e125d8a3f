/*
 * Checks the connection profile history against a preferences store in a temporary directory and a
 * clock that moves when told to. A test either calls remember and reads back through ordered and
 * recentlySuccessfulServers, or plants raw JSON with storeMembers to see what those reads accept.
 * Both routes meet in a single preference value: a JSON object whose member names join network
 * type and server, and whose members hold a profile id and a time in milliseconds.
 */
#include "data/services/connection_profile_history.h"

#include "common/storage/preferences_store.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::Server;
using model::ServerConnectionProfile;
using model::VpnProtocol;

const QString kKey = QString::fromLatin1(ConnectionProfileHistory::kPreferenceKey);

// The effective profiles of this server come out as http3-default, alt-a, alt-b, so indexes 0, 1
// and 2 in the tests mean those three in that order.
Server managedServer(std::int64_t id, QString remoteId) {
  return Server{.id = id,
                .remoteId = std::move(remoteId),
                .connectionProfiles = {{"alt-a", VpnProtocol::http2, "10.0.0.2:443", std::nullopt},
                                       {"alt-b", VpnProtocol::quic, "10.0.0.3:443", std::nullopt}},
                .ipAddress = "10.0.0.1:443",
                .managed = true};
}

QStringList ids(const QList<ServerConnectionProfile>& profiles) {
  QStringList out;
  for (const auto& p : profiles) out.append(p.id);
  return out;
}

class ProfileHistoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> store = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
  testing::ManualClock clock;
  // Stays below store and clock: members initialise in declaration order, so store must already
  // own its object when it is dereferenced here.
  ConnectionProfileHistory history{*store, clock};

  // A missing key reads as an empty object, so callers can ask for size or members without a check
  // first.
  Json stored() const { return json::parse(store->getString(kKey).value_or("{}").toStdString()); }
  // Goes around remember, so a test can plant times and value types that remember would not write.
  void storeMembers(const Json& members) {
    store->setString(kKey, QString::fromStdString(json::dump(members)));
  }
};

TEST_F(ProfileHistoryTest, RememberedProfileComesFirstOnItsNetworkOnly) {
  const auto server = managedServer(7, "srv-7");
  EXPECT_EQ(ids(history.ordered(server, "wifi")), (QStringList{"http3-default", "alt-a", "alt-b"}));

  history.remember(server, server.effectiveConnectionProfiles()[2], "wifi");
  // alt-b moves to the front; the other two keep their relative order.
  EXPECT_EQ(ids(history.ordered(server, "wifi")), (QStringList{"alt-b", "http3-default", "alt-a"}));
  EXPECT_EQ(ids(history.ordered(server, "ethernet")), (QStringList{"http3-default", "alt-a", "alt-b"}));

  // A managed server is keyed by its remote id, not by its numeric id 7.
  const Json member = stored().at("wifi:srv-7");
  EXPECT_EQ(member.at("profile"), "alt-b");
  // The clock has not moved since remember, so the current time is still the stored one.
  EXPECT_EQ(member.at("at"), clock.now().millis());
}

TEST_F(ProfileHistoryTest, OtherNetworkTypesAreNeitherStoredNorLookedUp) {
  const auto server = managedServer(7, "srv-7");
  for (const QString type : {"none", "unknown", "vpn", ""}) {
    history.remember(server, server.effectiveConnectionProfiles()[1], type);
    // The key itself must be absent; an empty object written under it would fail here.
    EXPECT_FALSE(store->contains(kKey)) << type.toStdString();
    EXPECT_EQ(ids(history.ordered(server, type)), ids(server.effectiveConnectionProfiles()));
    EXPECT_TRUE(history.recentlySuccessfulServers({server}, type).isEmpty());
  }
}

TEST_F(ProfileHistoryTest, LocalAndManagedServersNeverShareAMember) {
  const Server local{.id = 7, .ipAddress = "1.2.3.4"};
  // The remote id equals the numeric id of the local server on purpose. Without the "local:" part
  // both would be stored as wifi:7.
  const Server managed = managedServer(8, "7");
  EXPECT_EQ(ConnectionProfileHistory::memberName(local, "wifi"), "wifi:local:7");
  EXPECT_EQ(ConnectionProfileHistory::memberName(managed, "wifi"), "wifi:7");

  history.remember(local, local.effectiveConnectionProfiles()[0], "wifi");
  // With a shared member the success of server 7 would count for server 8 too, and the set would
  // be {7, 8}.
  EXPECT_EQ(history.recentlySuccessfulServers({local, managed}, "wifi"), (QSet<std::int64_t>{7}));
}

TEST_F(ProfileHistoryTest, KeepsTheNewest32NewestFirst) {
  const auto profile = managedServer(0, "x").effectiveConnectionProfiles()[0];
  // One write more than the limit of 32, so s0, the oldest, has to go.
  for (int i = 0; i < 33; ++i) {
    history.remember(managedServer(i, QStringLiteral("s%1").arg(i)), profile, "wifi");
    // Gives each entry its own time. The whole loop spans 33 seconds, far below the week-long
    // lifetime, so it is the limit that removes s0, not its age.
    clock.advance(1s);
  }
  const Json members = stored();
  ASSERT_EQ(members.size(), 32u);
  EXPECT_FALSE(members.contains("wifi:s0"));
  // Members keep the order in which they were written out. An object sorted by name would begin
  // with wifi:s1 instead.
  EXPECT_EQ(members.begin().key(), "wifi:s32");
  EXPECT_EQ((--members.end()).key(), "wifi:s1");
}

TEST_F(ProfileHistoryTest, LifetimeAndRecencyBoundaries) {
  const std::int64_t now = clock.now().millis();
  // Seven days in milliseconds; half below is thirty minutes.
  const std::int64_t week = 604'800'000;
  const std::int64_t half = 1'800'000;
  // Two pairs straddle a limit by one millisecond: the week for staying alive, the half hour for
  // counting as recent. The others have a time in the future, a time stored as text, and a member
  // that is no object.
  storeMembers({{"wifi:week", {{"profile", "p"}, {"at", now - week}}},
                {"wifi:week-and-1ms", {{"profile", "p"}, {"at", now - week - 1}}},
                {"wifi:future", {{"profile", "p"}, {"at", now + 1}}},
                {"wifi:half-hour", {{"profile", "p"}, {"at", now - half}}},
                {"wifi:half-hour-and-1ms", {{"profile", "p"}, {"at", now - half - 1}}},
                {"wifi:text-at", {{"profile", "p"}, {"at", "1"}}},
                {"wifi:not-an-object", 5}});

  const QList<Server> servers = {managedServer(1, "week"), managedServer(2, "half-hour"),
                                 managedServer(3, "half-hour-and-1ms"), managedServer(4, "future"),
                                 managedServer(5, "text-at")};
  // An age of exactly 1,800,000 ms still counts as recent and 1,800,001 does not. The week-old
  // entry is alive but not recent.
  EXPECT_EQ(history.recentlySuccessfulServers(servers, "wifi"), (QSet<std::int64_t>{2}));

  // The next write drops whatever is no longer alive.
  history.remember(managedServer(9, "new"), managedServer(9, "new").effectiveConnectionProfiles()[0], "cellular");
  QStringList kept;
  const Json members = stored();
  for (const auto& [name, _] : members.items()) kept.append(QString::fromStdString(name));
  // A write on cellular also prunes wifi members. The entry exactly a week old stays, the one a
  // millisecond older goes, as do the future and malformed ones. The order is newest first.
  EXPECT_EQ(kept, (QStringList{"cellular:new", "wifi:half-hour", "wifi:half-hour-and-1ms", "wifi:week"}));
}

TEST_F(ProfileHistoryTest, OrderedUsesTheWeekNotTheRecencyAndIgnoresUnknownProfiles) {
  const auto server = managedServer(7, "srv-7");
  const std::int64_t now = clock.now().millis();
  // Three days old: far past the half hour, well inside the week, so ordered must still honour it.
  storeMembers({{"wifi:srv-7", {{"profile", "alt-a"}, {"at", now - 3 * 24 * 3600 * 1000LL}}},
                {"cellular:srv-7", {{"profile", "gone"}, {"at", now}}},
                {"ethernet:srv-7", {{"profile", 3}, {"at", now}}}});
  EXPECT_EQ(ids(history.ordered(server, "wifi")), (QStringList{"alt-a", "http3-default", "alt-b"}));
  // The stored id matches none of the server's profiles, so the order stays as it was; a profile
  // that is a number has the same effect on ethernet.
  EXPECT_EQ(ids(history.ordered(server, "cellular")), ids(server.effectiveConnectionProfiles()));
  EXPECT_EQ(ids(history.ordered(server, "ethernet")), ids(server.effectiveConnectionProfiles()));
}

TEST_F(ProfileHistoryTest, UndecodableStoreIsLeftAloneAndReadsAsEmpty) {
  store->setString(kKey, "{not json");
  const auto server = managedServer(7, "srv-7");
  history.remember(server, server.effectiveConnectionProfiles()[1], "wifi");
  // remember neither throws nor overwrites text it cannot parse.
  EXPECT_EQ(store->getString(kKey), "{not json");
  EXPECT_EQ(ids(history.ordered(server, "wifi")), ids(server.effectiveConnectionProfiles()));
  EXPECT_TRUE(history.recentlySuccessfulServers({server}, "wifi").isEmpty());

  // JSON that is not an object is an empty history, and is replaced by the next success.
  store->setString(kKey, "[1,2]");
  history.remember(server, server.effectiveConnectionProfiles()[1], "wifi");
  // The array had two elements, so a size of one shows it was replaced, not extended.
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace tovrin
