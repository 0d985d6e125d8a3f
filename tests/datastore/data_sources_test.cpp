/*
 * Runs the server, routing and settings data sources on a real SQLite store, and the password
 * protector both through them and alone. Tests call a source and block on its task with waitTask.
 * To reach states the sources would not produce, they write rows with plain SQL on the database's
 * worker; to see what was really stored, they query store.raw(), which skips decoding and
 * decryption. The fixture gives each test its own store and a random key, so passwords written
 * through servers are readable through that same object.
 */
#include <gtest/gtest.h>

#include "common/crypto/random.h"
#include "common/storage/secure_storage_impl.h"
#include "data/database/server_password_protector.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/datasources/local_sources/settings_data_source.h"
#include "datastore_fixture.h"
#include "platform/fake_key_protection.h"
#include "support/shell_recording_log_sink.h"

using namespace tovrin;
using namespace tovrin::datastore_test;
using tovrin::testsupport::waitTask;

namespace {

// The lambda owns a copy of the key. Two protectors built from different keys stand for two users
// who cannot read each other's passwords.
std::shared_ptr<db::AesGcmServerPasswordProtector> protectorWithKey(QByteArray key) {
  return std::make_shared<db::AesGcmServerPasswordProtector>([key] { return key; });
}

// Routing profile 0 is the default profile a new store already contains, so these values can be
// inserted without creating a profile first.
ServerValues values(const char* name, QStringList dns = {}, std::optional<QString> remoteId = std::nullopt) {
  ServerValues v;
  v.name = QString::fromUtf8(name);
  v.ipAddress = QStringLiteral("203.0.113.1:443");
  v.domain = QStringLiteral("vpn.example.com");
  v.username = QStringLiteral("user");
  v.password = QStringLiteral("pa55-word");
  v.vpnProtocol = model::VpnProtocol::http2;
  v.dnsServers = std::move(dns);
  v.excludedRoutes = {QStringLiteral("10.9.0.0/16")};
  v.routingProfileId = 0;
  v.remoteId = std::move(remoteId);
  return v;
}

class DataSources : public ::testing::Test {
 protected:
  StoreFixture store;
  // Order matters from here down: the store must exist before the database starts, and both the
  // database and the key before the sources that are built from them.
  std::unique_ptr<db::AppDatabase> database = store.start();
  QByteArray key = crypto::secureRandomBytes(32);
  ServerDataSourceImpl servers{*database, protectorWithKey(key)};
  RoutingDataSourceImpl routing{*database};
  SettingsDataSourceImpl settings{*database};

  // The statement is captured by value because the closure runs on the database's worker.
  void sql(const QString& statement) {
    onWorker<void>(*database, [statement](db::SqlConnection& c) { c.execute(statement); });
  }
  // Inserts a server row directly, as the managed catalog would.
  void rawServer(std::int64_t id, bool managed, std::int64_t order, const QString& extraColumns = {},
                 const QString& extraValues = {}) {
    // Each arg call fills the lowest-numbered marker still left, so extraColumns must not contain
    // a marker itself. %2 occurs twice: id 3 also gives the name 'n3'. The password has no
    // protection prefix, as in a store that kept it in clear.
    sql(QStringLiteral("INSERT INTO servers (id, ip_address, name, domain, login, password, vpn_protocol_id, "
                       "routing_profile_id, managed, managed_order%1) VALUES (%2, 'h', 'n%2', 'd', 'l', 'clear', 1, 0, "
                       "%3, %4%5)")
            .arg(extraColumns)
            .arg(id)
            .arg(managed ? 1 : 0)
            .arg(order)
            .arg(extraValues));
  }
};

}  // namespace

TEST_F(DataSources, AddedServerReadsBackWithProtectedPassword) {
  EXPECT_TRUE(waitTask(servers.getAllServers()).isEmpty());
  const auto added = waitTask(servers.addNewServer(
      values("first", {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1")})));
  EXPECT_EQ(added.dnsServers, (QStringList{"1.1.1.1", "8.8.8.8"})) << "a repeated address is dropped";
  // Load level and availability are not part of the values passed in, so these are the defaults of
  // a new row.
  EXPECT_EQ(added.loadLevel, QStringLiteral("unknown"));
  EXPECT_TRUE(added.available);

  const auto all = waitTask(servers.getAllServers());
  ASSERT_EQ(all.size(), 1);
  // Equality covers the password too, so the value was decrypted again on the way out.
  EXPECT_EQ(all.front(), added);

  // Read past the data source, which would return the decrypted password and hide how it is
  // stored.
  const auto stored = store.raw()->select(QStringLiteral("SELECT password, excluded_routes_json FROM servers"));
  const QString password = stored.front().text(QStringLiteral("password"));
  // unprotect relies on this prefix to tell a protected value from one stored in clear.
  EXPECT_TRUE(password.startsWith(QStringLiteral("protected:v1:")));
  EXPECT_FALSE(password.contains(QStringLiteral("pa55")));
  EXPECT_EQ(stored.front().text(QStringLiteral("excluded_routes_json")), QStringLiteral("[\"10.9.0.0/16\"]"));
}

TEST_F(DataSources, ServerListOrderAndDecoding) {
  rawServer(1, false, 0);
  rawServer(2, true, 5);
  // Five profiles, of which "bad" has a protocol spelled QUIC that is not accepted. The routes
  // hold a number, an empty string and a padded address, and the timestamp has blanks around it.
  rawServer(3, true, 1,
            QStringLiteral(", connection_profiles_json, excluded_routes_json, load_sampled_at"),
            QStringLiteral(", '[{\"id\":\"a\",\"protocol\":\"http2\",\"address\":\"h1\"},{\"id\":\"bad\",\"protocol\":\"QUIC\","
                           "\"address\":\"h\"},{\"id\":\"b\",\"protocol\":\"http3\",\"address\":\"h2\"},{\"id\":\"c\","
                           "\"protocol\":\"http3\",\"address\":\"h3\"},{\"id\":\"d\",\"protocol\":\"http3\",\"address\":\"h4\"}]', "
                           "'[5, \"\", \" 10.2.0.0/16 \"]', ' 2024-05-01T10:00:00Z '"));
  // Same columns, but an object where an array belongs, a blank string, and text that is no date.
  // Ties with server 3 on managed order.
  rawServer(4, true, 1,
            QStringLiteral(", connection_profiles_json, excluded_routes_json, load_sampled_at"),
            QStringLiteral(", '{\"id\":\"a\"}', '   ', 'yesterday'"));
  // JSON that does not parse at all.
  rawServer(5, false, 0, QStringLiteral(", connection_profiles_json"), QStringLiteral(", '[broken'"));
  // DNS rows in insertion order (not key order), and a row an older store left for a server that is gone.
  sql(QStringLiteral("INSERT INTO dns_servers (server_id, data) VALUES (2, '9.9.9.9'), (999, '7.7.7.7'), (2, '1.1.1.1')"));

  const auto all = waitTask(servers.getAllServers());
  QList<std::int64_t> ids;
  for (const auto& s : all) ids << s.id;
  // Managed servers come first, by managed order and then by id: 3 and 4 share order 1, and 2 has
  // order 5. The local servers 1 and 5 follow by id, although their order value 0 is the lowest.
  EXPECT_EQ(ids, (QList<std::int64_t>{3, 4, 2, 1, 5}));

  const auto& three = all[0];
  // "bad" is skipped without using up a place, and the list stops at three, so "d" is cut off: a,
  // b, c remain.
  ASSERT_EQ(three.connectionProfiles.size(), 3);
  EXPECT_EQ(three.connectionProfiles[0].id, QStringLiteral("a"));
  EXPECT_EQ(three.connectionProfiles[1].id, QStringLiteral("b"));
  EXPECT_EQ(three.connectionProfiles[2].id, QStringLiteral("c"));
  // The number and the empty string are dropped, and the remaining route is trimmed.
  EXPECT_EQ(three.excludedRoutes, QStringList{QStringLiteral("10.2.0.0/16")});
  ASSERT_TRUE(three.loadSampledAt.has_value());
  EXPECT_EQ(three.loadSampledAt->toIso8601(), QStringLiteral("2024-05-01T10:00:00.000Z"));
  EXPECT_EQ(three.password, QStringLiteral("clear")) << "a value stored in clear reads unchanged";
  EXPECT_TRUE(three.dnsServers.isEmpty());

  // Indexes follow the sorted list: all[2] is server 2, all[1] is server 4 and all[4] is server 5.
  // The row for server 999 disturbs nothing.
  EXPECT_EQ(all[2].dnsServers, (QStringList{"9.9.9.9", "1.1.1.1"}));
  EXPECT_TRUE(all[1].connectionProfiles.isEmpty());
  EXPECT_TRUE(all[1].excludedRoutes.isEmpty());
  EXPECT_FALSE(all[1].loadSampledAt.has_value());
  EXPECT_TRUE(all[4].connectionProfiles.isEmpty());

  sql(QStringLiteral("UPDATE servers SET vpn_protocol_id = 3 WHERE id = 5"));
  // A malformed JSON column reads as empty, but a protocol id that cannot be mapped fails the
  // whole list.
  EXPECT_THROW(waitTask(servers.getAllServers()), db::StateException);
}

TEST_F(DataSources, RewriteSelectAndRemoveServers) {
  const auto a = waitTask(servers.addNewServer(values("a", {QStringLiteral("1.1.1.1")})));
  const auto b = waitTask(servers.addNewServer(values("b", {}, QStringLiteral("remote-b"))));
  // Remote ids are unique. The rejected values carry a DNS address used nowhere else so far, so
  // the count below can tell whether its row outlived the failed insert.
  EXPECT_THROW(waitTask(servers.addNewServer(values("c", {QStringLiteral("9.9.9.9")}, QStringLiteral("remote-b")))),
               db::SqlException);
  EXPECT_EQ(waitTask(servers.getAllServers()).size(), 2) << "the failed add left nothing behind";
  EXPECT_EQ(scalar(*store.raw(), QStringLiteral("SELECT COUNT(*) FROM dns_servers WHERE data = '9.9.9.9'")), 0);

  waitTask(servers.setSelectedServerId(a.id));
  // Sets columns that the later rewrite of b does not supply, to show which of them survive it.
  sql(QStringLiteral("UPDATE servers SET available = 0, city = 'Oslo', load_level = 'green' WHERE id = %1").arg(b.id));
  waitTask(servers.setSelectedServerId(b.id));  // unavailable: the selection stays
  // An id without a row also leaves the selection where it was.
  waitTask(servers.setSelectedServerId(999));
  auto all = waitTask(servers.getAllServers());
  EXPECT_TRUE(all[0].selected);
  EXPECT_FALSE(all[1].selected);

  auto changed = values("a2", {QStringLiteral("9.9.9.9"), QStringLiteral("9.9.9.9")});
  changed.password = QStringLiteral("new-pass");
  waitTask(servers.setNewServer(a.id, changed));
  waitTask(servers.setNewServer(b.id, values("b2")));
  // Rewriting an id that does not exist is no error, but it must not leave DNS rows behind for a
  // missing server; the count for 12345 checks that.
  waitTask(servers.setNewServer(12345, values("ghost", {QStringLiteral("7.7.7.7")})));
  all = waitTask(servers.getAllServers());
  EXPECT_EQ(all[0].name, QStringLiteral("a2"));
  EXPECT_EQ(all[0].password, QStringLiteral("new-pass"));
  EXPECT_EQ(all[0].dnsServers, QStringList{QStringLiteral("9.9.9.9")});
  EXPECT_TRUE(all[0].selected) << "rewriting keeps the selection";
  EXPECT_EQ(all[1].remoteId, std::nullopt) << "no remote id clears it";
  // The rewrite makes b available again after the direct update had set it to 0, while its city
  // and load level stay untouched.
  EXPECT_TRUE(all[1].available);
  EXPECT_EQ(all[1].city, QStringLiteral("Oslo"));
  EXPECT_EQ(all[1].loadLevel, QStringLiteral("green"));
  EXPECT_EQ(scalar(*store.raw(), QStringLiteral("SELECT COUNT(*) FROM dns_servers WHERE server_id = 12345")), 0);

  waitTask(servers.clearSelectedServer());
  EXPECT_FALSE(waitTask(servers.getAllServers())[0].selected);
  // The result is the number of servers removed, so repeating the call gives 0 instead of an
  // error.
  EXPECT_EQ(waitTask(servers.removeServer(a.id)), 1);
  EXPECT_EQ(waitTask(servers.removeServer(a.id)), 0);
  // Server b was rewritten without DNS addresses, so any row found here would be a leftover of a.
  EXPECT_EQ(scalar(*store.raw(), QStringLiteral("SELECT COUNT(*) FROM dns_servers")), 0) << "DNS rows go with the server";
}

TEST_F(DataSources, RoutingProfilesRoundTripAndDelete) {
  // "ru" is repeated inside the bypass list and also given as a vpn rule. Repeats are dropped
  // within a list, leaving ru, b.com for bypass.
  const auto p = waitTask(routing.addNewProfile(QStringLiteral("work"), model::RoutingMode::bypass,
                                                {QStringLiteral("ru"), QStringLiteral("b.com"), QStringLiteral("ru")},
                                                {QStringLiteral("ru")}));
  EXPECT_GT(p.id, 0);
  EXPECT_EQ(p.bypassRules, (QStringList{"ru", "b.com"}));
  EXPECT_EQ(waitTask(routing.getProfileById(p.id)), p);
  // Profile names are unique.
  EXPECT_THROW(waitTask(routing.addNewProfile(QStringLiteral("work"), model::RoutingMode::vpn, {}, {})),
               db::SqlException);
  // Plants a rule whose mode is neither bypass nor vpn.
  sql(QStringLiteral("INSERT INTO profile_rules VALUES (%1, 'odd', 3)").arg(p.id));

  auto all = waitTask(routing.getAllProfiles());
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0], model::RoutingProfile::defaultProfile());
  EXPECT_EQ(all[1], p) << "a rule of mode 3 is in neither list";

  // setRules replaces the list of the given mode: the empty list clears bypass, and x, x takes the
  // place of the earlier vpn rule "ru" as a single x.
  waitTask(routing.setRules(p.id, model::RoutingMode::bypass, {}));
  waitTask(routing.setRules(p.id, model::RoutingMode::vpn, {QStringLiteral("x"), QStringLiteral("x")}));
  waitTask(routing.setDefaultRoutingMode(p.id, model::RoutingMode::vpn));
  waitTask(routing.setProfileName(p.id, QStringLiteral("home")));
  // That name belongs to the default profile, so renaming runs into the same uniqueness rule as
  // adding.
  EXPECT_THROW(waitTask(routing.setProfileName(p.id, QStringLiteral("Default profile"))), db::SqlException);
  const auto updated = waitTask(routing.getProfileById(p.id));
  EXPECT_EQ(updated.name, QStringLiteral("home"));
  EXPECT_EQ(updated.defaultMode, model::RoutingMode::vpn);
  EXPECT_TRUE(updated.bypassRules.isEmpty());
  EXPECT_EQ(updated.vpnRules, QStringList{QStringLiteral("x")});

  // Deleting moves the users to the lowest other id and removes the rules too.
  auto user = values("u");
  user.routingProfileId = p.id;
  // Two servers use the profile, so a delete that moved just one of them would be noticed.
  waitTask(servers.addNewServer(user));
  waitTask(servers.addNewServer(user));
  waitTask(routing.deleteProfile(p.id));
  EXPECT_THROW(waitTask(routing.getProfileById(p.id)), ProfileNotFoundException);
  // Profile 0 is the lowest id left at this point.
  for (const auto& s : waitTask(servers.getAllServers())) EXPECT_EQ(s.routingProfileId, 0);
  // The count spans the whole table, so the planted rule of mode 3 must be gone as well.
  EXPECT_EQ(scalar(*store.raw(), QStringLiteral("SELECT COUNT(*) FROM profile_rules")), 0);

  // The default profile is not special: its users move to the next lowest id.
  const auto other = waitTask(routing.addNewProfile(QStringLiteral("other"), model::RoutingMode::vpn, {}, {}));
  waitTask(routing.deleteProfile(0));
  for (const auto& s : waitTask(servers.getAllServers())) EXPECT_EQ(s.routingProfileId, other.id);
  // With no other profile left, the delete fails and changes nothing.
  EXPECT_THROW(waitTask(routing.deleteProfile(other.id)), db::StateException);
  // The refused delete kept the last profile, so the servers still point at one that exists.
  EXPECT_EQ(waitTask(routing.getAllProfiles()).size(), 1);

  sql(QStringLiteral("UPDATE routing_profiles SET default_mode = 9"));
  // An unknown default mode in a profile is an error, unlike in the device settings, where it
  // reads as vpn.
  EXPECT_THROW(waitTask(routing.getAllProfiles()), db::StateException);
}

TEST_F(DataSources, SettingsDefaultsRoundTripAndOddValues) {
  // A new store already has its settings row, and that row decodes to the model's defaults.
  EXPECT_EQ(waitTask(settings.getLocalVpnSettings()), model::LocalVpnSettings());

  // The bypass rules hold a padded entry, a near repeat and an empty one, so the comparison after
  // saving would expose any tidying done by the store.
  auto s = model::LocalVpnSettings().copyWith({.routingDefaultMode = model::RoutingMode::bypass,
                                               .bypassRules = QStringList{" a ", "a", ""},
                                               .perAppMode = model::AndroidPerAppMode::disallowSelectedRivu,
                                               .disallowedPackages = QStringList{"p.q"}});
  s.expertModeEnabled = true;
  s.androidAutoDisallowedPackages = {QStringLiteral("z")};
  waitTask(settings.setLocalVpnSettings(s));
  EXPECT_EQ(waitTask(settings.getLocalVpnSettings()), s);
  // Saving overwrites the single row instead of adding another.
  EXPECT_EQ(scalar(*store.raw(), QStringLiteral("SELECT COUNT(*) FROM device_vpn_settings")), 1);

  // Odd but tolerable values: an unknown routing mode, a mode name with a trailing blank, and
  // rules that are not all strings.
  sql(QStringLiteral("UPDATE device_vpn_settings SET routing_default_mode = 7, android_per_app_mode = "
                     "'DISALLOW_SELECTED_RIVU ', vpn_rules_json = '[1, true, \"x\"]'"));
  const auto odd = waitTask(settings.getLocalVpnSettings());
  // Mode 7 falls back to vpn, and the blank after the per-app mode name is ignored.
  EXPECT_EQ(odd.routingDefaultMode, model::RoutingMode::vpn);
  EXPECT_EQ(odd.perAppMode, model::AndroidPerAppMode::disallowSelectedRivu);
  // Numbers and booleans become text here, whereas a server's excluded routes drop a number.
  EXPECT_EQ(odd.vpnRules, (QStringList{"1", "true", "x"}));

  sql(QStringLiteral("UPDATE device_vpn_settings SET vpn_rules_json = '{}'"));
  // Valid JSON of the wrong shape gives the settings exception; text that does not parse lets the
  // JSON library's own exception through.
  EXPECT_THROW(waitTask(settings.getLocalVpnSettings()), SettingsTypeException);
  sql(QStringLiteral("UPDATE device_vpn_settings SET vpn_rules_json = '[oops'"));
  EXPECT_THROW(waitTask(settings.getLocalVpnSettings()), nlohmann::json::parse_error);
  sql(QStringLiteral("DELETE FROM device_vpn_settings"));
  // A missing row is an error too; defaults are not made up on reading.
  EXPECT_THROW(waitTask(settings.getLocalVpnSettings()), db::StateException);
}

TEST(ServerPasswordProtector, RoundTripLegacyAndUnreadableValues) {
  const QByteArray key = crypto::secureRandomBytes(32);
  const auto protector = protectorWithKey(key);
  const QString stored = protector->protect(QStringLiteral("пароль-1"));
  EXPECT_NE(stored, protector->protect(QStringLiteral("пароль-1"))) << "a fresh nonce each time";
  EXPECT_EQ(protector->unprotect(stored), QStringLiteral("пароль-1"));
  // No prefix means the value was stored in clear, and it is returned as it is.
  EXPECT_EQ(protector->unprotect(QStringLiteral("plain old")), QStringLiteral("plain old"));

  // Another user's key, a damaged value, or a key that cannot be had: empty, never a failure.
  EXPECT_EQ(protectorWithKey(crypto::secureRandomBytes(32))->unprotect(stored), QString());
  QString damaged = stored;
  // Picks a letter that differs from the current one, so the text changes whatever the random
  // nonce produced. AES-GCM authenticates what it decrypts, so altered data is rejected instead of
  // decoding to garbage.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == u'A' ? u'B' : u'A';
  EXPECT_EQ(protector->unprotect(damaged), QString());
  // The prefix is right but what follows cannot be decoded.
  EXPECT_EQ(protector->unprotect(QStringLiteral("protected:v1:%%%")), QString());
  // Reading and writing treat a failing key loader differently: unprotect turns the failure into
  // an empty string, while protect passes the exception on.
  db::AesGcmServerPasswordProtector noKey([]() -> QByteArray { throw std::runtime_error("no key store"); });
  EXPECT_EQ(noKey.unprotect(stored), QString());
  EXPECT_THROW(noKey.protect(QStringLiteral("x")), std::runtime_error) << "never stored in clear";
}

TEST(ServerPasswordProtector, KeyIsApartFromTheCredentialStore) {
  QTemporaryDir dir;
  platform::FakeKeyProtection keys;
  SecureStorageImpl credentials(dir.filePath(QStringLiteral("credentials.enc")), keys);
  waitTask(credentials.write(QStringLiteral("token"), QStringLiteral("t")));
  // Credentials and server passwords draw on the same key protection object, but under separate
  // purposes. This protector is a temporary, so its key has to survive in keys for the later one
  // to find.
  const QString stored = db::AesGcmServerPasswordProtector(keys).protect(QStringLiteral("secret"));

  // Clearing the credential store, even with a new key of its own, leaves server passwords readable.
  waitTask(credentials.deleteAll());
  // Drops the key kept for the credential store. If server passwords used that purpose as well,
  // the value stored above could no longer be decrypted.
  keys.forget(QString::fromLatin1(SecureStorageImpl::kKeyPurpose));
  EXPECT_EQ(db::AesGcmServerPasswordProtector(keys).unprotect(stored), QStringLiteral("secret"));
}

TEST_F(DataSources, UnreadablePasswordsDoNotFailTheListAndWarnOncePerRead) {
  // These passwords are protected with the fixture's key, which neither of the cases below can
  // supply.
  for (const char* name : {"a", "b", "c"}) waitTask(servers.addNewServer(values(name)));
  int keyLoads = 0;
  struct Case {
    const char* name;
    std::shared_ptr<db::ServerPasswordProtector> protector;
    const char* warning;
  };
  const Case cases[] = {
      {"another user's key", protectorWithKey(crypto::secureRandomBytes(32)),
       "Stored server password cannot be decrypted; reading it as empty"},
      {"no key at all", std::make_shared<db::AesGcmServerPasswordProtector>([&keyLoads]() -> QByteArray {
         // Counted before the throw, so failed attempts are included.
         ++keyLoads;
         throw std::runtime_error("no key store");
       }),
       "Server password key unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recording for each case, so the message count below does not include the previous
    // case.
    RecordingLogScope logs;
    // A second source over the same database, differing from the fixture's in its protector alone.
    ServerDataSourceImpl otherUser(*database, c.protector);
    const auto all = waitTask(otherUser.getAllServers());
    ASSERT_EQ(all.size(), 3);
    // The password reads as empty while the other columns, such as the name, stay intact.
    EXPECT_EQ(all.front().password, QString());
    EXPECT_EQ(all.front().name, QStringLiteral("a"));
    const auto messages = logs.messages();
    // Three rows could not be read, yet one warning is logged for the whole read.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["message"], c.warning);
  }
  // The list was read once with this loader and has three protected rows, so the first failure
  // must be remembered for the rest of that read; asking per row would give 3.
  EXPECT_EQ(keyLoads, 1) << "a read asks for a missing key once";
}
