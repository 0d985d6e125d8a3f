/*
 * Tests the two repositories over in-memory stores, with waitTask turning each returned task into
 * a plain result or exception. The server repository joins rows with routing profiles by id, so
 * its fixture lets both stores write to one call log, where the order of reads and inserts across
 * them can be checked. The routing repository forwards to its store, so its test compares the
 * logged arguments. Tests fill the stores' public lists first and then call the repository.
 */
#include "data/repository/routing_repository_impl.h"
#include "data/repository/server_repository_impl.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin {
namespace {

using model::RawServer;
using model::RoutingMode;
using model::RoutingProfile;
using tovrin::testsupport::waitTask;

// In-memory stores with the data sources' contracts; each call is logged.
class MemoryRoutingDataSource final : public RoutingDataSource {
 public:
  QList<RoutingProfile> profiles;
  std::vector<std::string> calls;
  // Once set, it is thrown by getAllProfiles, addNewProfile and deleteProfile after the call is
  // logged; the other methods ignore it. Being thrown inside a coroutine, it reaches the caller
  // when the task is awaited.
  std::optional<std::runtime_error> failure;

  QCoro::Task<QList<RoutingProfile>> getAllProfiles() override {
    calls.push_back("getAllProfiles");
    if (failure) throw *failure;
    QList<RoutingProfile> copy = profiles;
    co_return copy;
  }
  // Throws for an unknown id, which is what stops the server repository from inserting a row with
  // a missing profile.
  QCoro::Task<RoutingProfile> getProfileById(std::int64_t id) override {
    calls.push_back("getProfileById");
    const auto it = std::find_if(profiles.begin(), profiles.end(), [id](const auto& p) { return p.id == id; });
    if (it == profiles.end()) throw ProfileNotFoundException();
    RoutingProfile found = *it;
    co_return found;
  }
  QCoro::Task<RoutingProfile> addNewProfile(QString name, RoutingMode mode, QStringList bypass,
                                            QStringList vpn) override {
    calls.push_back("addNewProfile:" + name.toStdString());
    if (failure) throw *failure;
    // Ids count up from 10, so the first profile of an empty store gets 0 + 10 = 10, the id seen
    // in the log further down.
    RoutingProfile created{static_cast<std::int64_t>(profiles.size() + 10), name, mode, bypass, vpn};
    profiles.append(created);
    co_return created;
  }
  // Logs the id but leaves the list as it is; the setters below likewise record their arguments
  // without changing a profile.
  QCoro::Task<void> deleteProfile(std::int64_t id) override {
    calls.push_back("deleteProfile:" + std::to_string(id));
    if (failure) throw *failure;
    co_return;
  }
  QCoro::Task<void> setRules(std::int64_t id, RoutingMode mode, QStringList rules) override {
    calls.push_back("setRules:" + std::to_string(id) + ":" + model::toString(mode).toStdString() + ":" +
                    rules.join(',').toStdString());
    co_return;
  }
  QCoro::Task<void> setDefaultRoutingMode(std::int64_t id, RoutingMode mode) override {
    calls.push_back("setDefaultRoutingMode:" + std::to_string(id) + ":" + model::toString(mode).toStdString());
    co_return;
  }
  QCoro::Task<void> setProfileName(std::int64_t id, QString name) override {
    calls.push_back("setProfileName:" + std::to_string(id) + ":" + name.toStdString());
    co_return;
  }
};

class MemoryServerDataSource final : public ServerDataSource {
 public:
  QList<RawServer> rows;
  // Must point at a list before a logging method is called, since those dereference it; the
  // fixture gives it the routing store's list.
  std::vector<std::string>* log = nullptr;

  QCoro::Task<QList<RawServer>> getAllServers() override {
    log->push_back("getAllServers");
    QList<RawServer> copy = rows;
    co_return copy;
  }
  QCoro::Task<RawServer> addNewServer(ServerValues v) override {
    log->push_back("addNewServer");
    RawServer row;
    // Starts at 100, apart from the small ids tests give their own rows. Only name, address and
    // profile id are taken over from the values; the other fields keep their defaults.
    row.id = rows.size() + 100;
    row.name = v.name;
    row.ipAddress = v.ipAddress;
    row.routingProfileId = v.routingProfileId;
    rows.append(row);
    co_return row;
  }
  QCoro::Task<void> setNewServer(std::int64_t, ServerValues) override { co_return; }
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override {
    log->push_back("setSelectedServerId:" + std::to_string(id));
    co_return;
  }
  QCoro::Task<void> clearSelectedServer() override {
    log->push_back("clearSelectedServer");
    co_return;
  }
  QCoro::Task<int> removeServer(std::int64_t) override { co_return 0; }
};

// Fills just what the join tests need; the name follows from the id, so row(5, 1) is S5 with
// profile 1.
RawServer row(std::int64_t id, std::int64_t profileId) {
  RawServer r;
  r.id = id;
  r.name = QStringLiteral("S%1").arg(id);
  r.routingProfileId = profileId;
  return r;
}

class ServerRepositoryTest : public ::testing::Test {
 protected:
  ServerRepositoryTest() { servers.log = &routing.calls; }

  MemoryRoutingDataSource routing;
  MemoryServerDataSource servers;
  // Declared after both stores, because members are built in declaration order and it is given
  // both of them.
  ServerRepositoryImpl repository{servers, routing};
};

TEST_F(ServerRepositoryTest, EveryFieldOfTheRowIsCopiedAndNoLatencyIsSet) {
  RawServer stored;
  stored.id = 3;
  stored.remoteId = QStringLiteral("r3");
  stored.name = QStringLiteral("Delta");
  stored.city = QStringLiteral("Oslo");
  stored.countryCode = QStringLiteral("NO");
  stored.connectionProfiles = {model::ServerConnectionProfile{}};
  stored.ipAddress = QStringLiteral("192.0.2.1");
  stored.domain = QStringLiteral("delta.test");
  stored.username = QStringLiteral("u");
  stored.password = QStringLiteral("p");
  stored.vpnProtocol = model::VpnProtocol::http2;
  stored.dnsServers = {QStringLiteral("9.9.9.9")};
  stored.excludedRoutes = {QStringLiteral("10.0.0.0/8")};
  stored.routingProfileId = 2;
  stored.selected = true;
  stored.available = false;
  stored.managed = true;
  stored.loadScore = 0.5;
  stored.loadLevel = QStringLiteral("high");
  stored.loadCpuPct = 1;
  stored.loadRamPct = 2;
  stored.loadNetworkPct = 3;
  stored.loadSampledAt = Instant::fromMillis(1'700'000'000'000);
  servers.rows = {stored};
  const RoutingProfile profile{2, QStringLiteral("Two"), RoutingMode::bypass, {QStringLiteral("a.test")}, {}};
  routing.profiles = {profile};

  const QList<model::Server> all = waitTask(repository.getAllServers());
  ASSERT_EQ(all.size(), 1);
  // Built field by field from the row, so a value lost on the way fails the one comparison below.
  // pingMs is left unset, in line with the separate check on it.
  model::Server expected;
  expected.id = 3;
  expected.remoteId = stored.remoteId;
  expected.name = stored.name;
  expected.city = stored.city;
  expected.countryCode = stored.countryCode;
  expected.connectionProfiles = stored.connectionProfiles;
  expected.ipAddress = stored.ipAddress;
  expected.domain = stored.domain;
  expected.username = stored.username;
  expected.password = stored.password;
  expected.vpnProtocol = stored.vpnProtocol;
  expected.dnsServers = stored.dnsServers;
  expected.excludedRoutes = stored.excludedRoutes;
  // The one field that is not a copy: profile id 2 is replaced by the whole profile with that id.
  expected.routingProfile = profile;
  expected.selected = true;
  expected.available = false;
  expected.managed = true;
  expected.loadScore = 0.5;
  expected.loadLevel = stored.loadLevel;
  expected.loadCpuPct = 1;
  expected.loadRamPct = 2;
  expected.loadNetworkPct = 3;
  expected.loadSampledAt = stored.loadSampledAt;
  EXPECT_EQ(all.front(), expected);
  EXPECT_FALSE(all.front().pingMs.has_value());
  // Profiles are read before servers, and each store is read once.
  EXPECT_EQ(routing.calls, (std::vector<std::string>{"getAllProfiles", "getAllServers"}));
}

TEST_F(ServerRepositoryTest, MissingProfilesFallBackToProfileZeroElseTheDefault) {
  const RoutingProfile zero{0, QStringLiteral("Stored zero"), RoutingMode::bypass, {}, {QStringLiteral("z.test")}};
  const RoutingProfile one{1, QStringLiteral("One"), RoutingMode::vpn, {}, {}};
  // Covers a profile that exists (1), one that does not (42) and the fallback id itself (0).
  servers.rows = {row(5, 1), row(6, 42), row(7, 0)};

  routing.profiles = {one, zero};
  QList<model::Server> all = waitTask(repository.getAllServers());
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].routingProfile, one);
  // Id 42 matches nothing, so the stored profile 0 stands in, though it is not first in the list.
  EXPECT_EQ(all[1].routingProfile, zero);
  EXPECT_EQ(all[2].routingProfile, zero);

  routing.profiles = {one};
  all = waitTask(repository.getAllServers());
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].id, 5);  // the store's order is kept
  // With no stored profile 0 either, both 42 and 0 end at the built-in default.
  EXPECT_EQ(all[1].routingProfile, RoutingProfile::defaultProfile());
  EXPECT_EQ(all[2].routingProfile, RoutingProfile::defaultProfile());
  EXPECT_EQ(RoutingProfile::defaultProfile().name, QStringLiteral("Default profile"));
}

TEST_F(ServerRepositoryTest, EmptyStoreGivesNoServers) {
  // No profiles are stored either, so the empty result must not depend on finding a profile 0.
  EXPECT_TRUE(waitTask(repository.getAllServers()).isEmpty());
}

TEST_F(ServerRepositoryTest, ProfileReadFailureReachesTheCaller) {
  // The profile store fails as a whole here, which must not be covered up by the default profile
  // in the way a missing id is.
  routing.failure.emplace("disk I/O error");
  EXPECT_THROW(waitTask(repository.getAllServers()), std::runtime_error);
}

TEST_F(ServerRepositoryTest, NewServerIsJoinedWithItsProfileOrFailsBeforeTheInsert) {
  const RoutingProfile one{1, QStringLiteral("One"), RoutingMode::vpn, {}, {}};
  routing.profiles = {one};
  ServerValues values;
  values.name = QStringLiteral("Mine");
  values.ipAddress = QStringLiteral("198.51.100.7");
  values.routingProfileId = 1;
  const model::Server created = waitTask(repository.addNewServer(values));
  EXPECT_EQ(created.name, QStringLiteral("Mine"));
  EXPECT_EQ(created.routingProfile, one);
  EXPECT_FALSE(created.pingMs.has_value());
  // The profile is looked up first; that order keeps a row out of the store when the lookup fails.
  EXPECT_EQ(routing.calls, (std::vector<std::string>{"getProfileById", "addNewServer"}));

  values.routingProfileId = 77;
  try {
    waitTask(repository.addNewServer(values));
    FAIL() << "no failure";
  } catch (const ProfileNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Profile not found");
  }
  EXPECT_EQ(servers.rows.size(), 1) << "no row is stored for a missing profile";
}

TEST_F(ServerRepositoryTest, SelectionCallsPassThrough) {
  waitTask(repository.setSelectedServerId(9));
  waitTask(repository.clearSelectedServer());
  // Nothing else is logged: selecting or clearing reads neither servers nor profiles.
  EXPECT_EQ(routing.calls, (std::vector<std::string>{"setSelectedServerId:9", "clearSelectedServer"}));
}

TEST(RoutingRepository, ForwardsArgumentsResultsAndFailures) {
  MemoryRoutingDataSource routing;
  RoutingRepositoryImpl repository(routing);

  const RoutingProfile created = waitTask(
      repository.addNewProfile(QStringLiteral("Work"), RoutingMode::bypass, {QStringLiteral("b.test")}, {}));
  EXPECT_EQ(created, routing.profiles.back());
  waitTask(repository.setRules(created.id, RoutingMode::vpn, {QStringLiteral("v.test"), QStringLiteral("1.2.3.4")}));
  waitTask(repository.setDefaultRoutingMode(created.id, RoutingMode::vpn));
  waitTask(repository.setProfileName(created.id, QStringLiteral("Home")));
  waitTask(repository.deleteProfile(created.id));
  // The store's log joins the two rules with a comma, which also shows that their order is kept.
  EXPECT_EQ(routing.calls, (std::vector<std::string>{"addNewProfile:Work", "setRules:10:RoutingMode.vpn:v.test,1.2.3.4",
                                                     "setDefaultRoutingMode:10:RoutingMode.vpn",
                                                     "setProfileName:10:Home", "deleteProfile:10"}));

  // Set this late because the add above would have thrown as well.
  routing.failure.emplace("constraint failed");
  EXPECT_THROW(waitTask(repository.deleteProfile(1)), std::runtime_error);
}

}  // namespace
}  // namespace tovrin
