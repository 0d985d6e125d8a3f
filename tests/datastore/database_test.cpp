/*
 * Exercises the SQLite store through its public objects and then looks at the result over a
 * second, plain connection to the same file. Building the database object does not open the file;
 * the first statement sent to its worker does, so tests call openStore before they read schema or
 * rows from the side. Jobs travel to the worker as callables and come back as tasks, which the
 * tests wait for on their own thread. The last tests need no store file, since they check the
 * statement builders, table descriptors and row records by themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "datastore_fixture.h"

using namespace tovrin::db;
using namespace tovrin::datastore_test;

namespace {

// Returns just the permission bits, as 0777 masks off the file type. A failed stat gives 0, so a
// missing file fails a comparison with 0600 instead of passing unnoticed.
mode_t fileMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace

TEST(Database, NewStoreHasSchemaReferenceRowsAndSamples) {
  StoreFixture store;
  auto db = store.start();
  // The job sent here is empty; its purpose is to make the worker open the file and create the
  // schema before the side connection looks at it.
  openStore(*db);

  auto c = store.raw();
  EXPECT_EQ(scalar(*c, QStringLiteral("PRAGMA user_version")), 14);
  // The comparison is exact, so one extra table or index fails it too. SQLite adds sqlite_sequence
  // by itself once a table uses AUTOINCREMENT.
  const std::set<std::pair<QString, QString>> expected = {
      {"table", "routing_modes"},       {"table", "routing_profiles"}, {"table", "profile_rules"},
      {"table", "protocols"},           {"table", "servers"},          {"table", "dns_servers"},
      {"index", "idx_one_selected_server"}, {"table", "device_vpn_settings"}, {"table", "excluded_routes"},
      {"table", "vpn_requests"},        {"table", "sqlite_sequence"},
  };
  EXPECT_EQ(entities(*c), expected);

  // The statements are stored as written; check the exact creation text of two tables.
  const auto sqlOf = [&](const char* name) {
    return c->select(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {QString::fromUtf8(name)})
        .front()
        .text(QStringLiteral("sql"));
  };
  // The text has to match to the character, including the missing blanks in "FOREIGN
  // KEY(profile_id)REFERENCES" and "(id)ON DELETE".
  EXPECT_EQ(sqlOf("profile_rules"),
            QStringLiteral("CREATE TABLE profile_rules (profile_id INTEGER NOT NULL, data TEXT NOT NULL, mode INTEGER "
                           "NOT NULL, PRIMARY KEY(profile_id, data, mode), FOREIGN KEY(profile_id)REFERENCES "
                           "routing_profiles(id)ON DELETE CASCADE, FOREIGN KEY(mode)REFERENCES routing_modes(id))"));
  // The WHERE clause makes this a partial index: rows with selected = 0 are not in it, so they may
  // repeat freely while a second row with selected = 1 is refused.
  EXPECT_EQ(sqlOf("idx_one_selected_server"),
            QStringLiteral("CREATE UNIQUE INDEX idx_one_selected_server ON servers (selected) WHERE selected = 1"));
  // entities() drops the indexes that can enforce this rule, so it needs a check of its own.
  EXPECT_TRUE(hasUniqueIndexOn(*c, QStringLiteral("servers"), QStringLiteral("remote_id")));

  EXPECT_EQ(c->select(QStringLiteral("SELECT group_concat(id) AS ids FROM routing_modes")).front().text(QStringLiteral("ids")),
            QStringLiteral("1,2"));
  EXPECT_EQ(c->select(QStringLiteral("SELECT group_concat(id) AS ids FROM protocols")).front().text(QStringLiteral("ids")),
            QStringLiteral("1,2,3"));
  const auto profile = c->select(QStringLiteral("SELECT * FROM routing_profiles"));
  // A fatal check, because front() on an empty result would be undefined behaviour.
  ASSERT_EQ(profile.size(), 1u);
  // AUTOINCREMENT starts handing out ids at 1, so a profile with id 0 exists only because the row
  // is written with its id spelled out.
  EXPECT_EQ(db->routingProfiles().map(profile.front()), (RoutingProfile{0, QStringLiteral("Default profile"), 2}));

  const auto settings = db->deviceVpnSettings().map(c->select(QStringLiteral("SELECT * FROM device_vpn_settings")).front());
  // Comparing the text form covers the row in one go, which also fixes the order of the routes and
  // the compact JSON without blanks after the commas.
  EXPECT_EQ(settings.toString(),
            QStringLiteral("DeviceVpnSetting(id: 1, routingDefaultMode: 2, bypassRulesJson: [\"ru\"], vpnRulesJson: [], "
                           "excludedRoutesJson: [\"10.0.0.0/8\",\"100.64.0.0/10\",\"169.254.0.0/16\",\"172.16.0.0/12\","
                           "\"192.0.0.0/24\",\"192.168.0.0/16\",\"255.255.255.255/32\"], expertModeEnabled: false, "
                           "androidPerAppCustomized: false, androidPerAppMode: off, allowedPackagesJson: [], "
                           "disallowedPackagesJson: [], androidAutoDisallowedPackagesJson: [])"));
  // The default routes live in the JSON column of the settings row; the separate table starts
  // empty.
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM excluded_routes")), 0);

  const auto requests = c->select(QStringLiteral("SELECT * FROM vpn_requests ORDER BY id"));
  // Fatal, since the loop below indexes four rows without looking at the size again.
  ASSERT_EQ(requests.size(), 4u);
  // Each tuple holds decision, destination, protocol and source, in the order the loop reads them,
  // which is not the column order of the table.
  const std::tuple<std::int64_t, const char*, const char*, const char*> samples[] = {
      {1, "192.168.0.1", "UDP", "192.168.0.1"},
      {2, "192.168.0.2", "UDP", "192.168.0.1"},
      {1, "192.168.0.3", "TCP", "192.168.0.1"},
      {2, "192.168.0.1", "TCP", "192.168.0.4"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto r = db->vpnRequests().map(requests[i]);
    EXPECT_EQ(r.decision, std::get<0>(samples[i]));
    EXPECT_EQ(r.destinationIpAddress, QString::fromUtf8(std::get<1>(samples[i])));
    EXPECT_EQ(r.protocolName, QString::fromUtf8(std::get<2>(samples[i])));
    EXPECT_EQ(r.sourceIpAddress, QString::fromUtf8(std::get<3>(samples[i])));
    EXPECT_FALSE(r.sourcePort || r.destinationPort || r.domain);
    // \A and \z tie the pattern to the whole string; a closing $ would let a trailing newline
    // through. Three or six fraction digits pass, so "10:00:00.123" and "10:00:00.123456" fit,
    // while "10:00:00.1234" or a trailing "Z" does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\z"))
                    .match(r.zonedDateTime)
                    .hasMatch())
        << r.zonedDateTime.toStdString();
  }
  EXPECT_EQ(fileMode(store.path()), 0600u);
  // The -wal and -shm files carry store contents too, so they need the same mode. SQLite removes
  // them when the last connection closes, which is why they are checked while db and c are still
  // alive.
  EXPECT_EQ(fileMode(store.path() + QStringLiteral("-wal")), 0600u);
  EXPECT_EQ(fileMode(store.path() + QStringLiteral("-shm")), 0600u);
  // WAL mode is recorded in the file itself, so the side connection reports it without having set
  // it.
  EXPECT_EQ(c->select(QStringLiteral("PRAGMA journal_mode")).front().text(QStringLiteral("journal_mode")),
            QStringLiteral("wal"));
}

TEST(Database, SecondStartKeepsDataAndRestoresDeletedReferenceRows) {
  StoreFixture store;
  {
    // The inner scope closes both the side connection and the store, so the start after it works
    // on a file that nobody holds open.
    auto db = store.start();
    openStore(*db);
    auto c = store.raw();
    c->execute(QStringLiteral("DELETE FROM protocols WHERE id = 3"));
    c->execute(QStringLiteral("DELETE FROM routing_modes"));
    c->execute(QStringLiteral("UPDATE device_vpn_settings SET vpn_rules_json = '[\"x\"]'"));
    c->execute(QStringLiteral("DELETE FROM vpn_requests WHERE id = 1"));
  }
  auto db = store.start();
  openStore(*db);
  auto c = store.raw();
  // One of three protocols and both routing modes were deleted, so counts of 3 and 2 show that the
  // start wrote them again.
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM protocols")), 3);
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM routing_modes")), 2);
  // The edited settings row must survive: the start fills in what is missing and does not
  // overwrite what is there.
  EXPECT_EQ(c->select(QStringLiteral("SELECT vpn_rules_json FROM device_vpn_settings")).front().text(QStringLiteral("vpn_rules_json")),
            QStringLiteral("[\"x\"]"));
  // Four samples less the deleted one gives 3. Samples belong to a new store, so the second start
  // must not bring row 1 back.
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM vpn_requests")), 3);

  // With row 0 gone and its name taken by another profile, the reference write adds nothing.
  c->execute(QStringLiteral("DELETE FROM routing_profiles WHERE id = 0"));
  c->execute(QStringLiteral("INSERT INTO routing_profiles (id, name, default_mode) VALUES (9, 'Default profile', 1)"));
  // Drops the old object first. With the assignment alone, the new object would be built while the
  // old one still held the file. The connection c stays open throughout and reads what the new
  // start commits.
  db.reset();
  db = store.start();
  openStore(*db);
  // The profile name is unique, so writing row 0 again collides with row 9. The start has to skip
  // the row quietly, neither failing nor replacing the profile that took the name.
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT COUNT(*) FROM routing_profiles")), 1);
  EXPECT_EQ(scalar(*c, QStringLiteral("SELECT id FROM routing_profiles")), 9);
}

TEST(Database, StatementsRunOnTheWorkerInArrivalOrder) {
  StoreFixture store;
  auto db = store.start();
  const auto callerThread = std::this_thread::get_id();
  EXPECT_NE(db->workerThreadId(), callerThread);

  // These vectors have no lock. That holds because one worker thread appends to them and the test
  // reads them after it has waited for all the tasks.
  std::vector<std::thread::id> seen;
  std::vector<int> order;
  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    // i is captured by value, since the job may run after the loop has moved on; the vectors are
    // captured by reference and must outlive the tasks. Nothing is awaited inside the loop, so the
    // jobs can queue up behind each other.
    tasks.push_back(db->run<void>([&, i](SqlConnection&) {
      seen.push_back(std::this_thread::get_id());
      order.push_back(i);
    }));
  }
  for (auto& t : tasks) tovrin::testsupport::waitTask(std::move(t));
  // Fatal, because the loop below indexes both vectors up to 19.
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(seen[i], db->workerThreadId());
  }
  // The result comes back on the caller's thread.
  EXPECT_EQ(QThread::currentThread(), qApp->thread());
}

TEST(Database, TransactionRunsAsOneUnitAndRollsBackOnFailure) {
  StoreFixture store;
  auto db = store.start();
  auto failing = db->transaction<void>([](SqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO routing_profiles (name, default_mode) VALUES ('a', 1)"));
    // Repeats the unique name 'a', so this insert fails after the first one has succeeded, which
    // leaves something to roll back.
    c.execute(QStringLiteral("INSERT INTO routing_profiles (name, default_mode) VALUES ('a', 1)"));
  });
  // Queued behind the transaction: sees nothing of it.
  auto count = db->run<std::int64_t>(
      [](SqlConnection& c) { return scalar(c, QStringLiteral("SELECT COUNT(*) FROM routing_profiles")); });
  try {
    // waitTask rethrows on the test's thread what the job threw on the worker, so the catch below
    // sees the original exception type.
    tovrin::testsupport::waitTask(std::move(failing));
    FAIL() << "expected a constraint error";
  } catch (const SqlException& e) {
    EXPECT_TRUE(e.isConstraintViolation());
  }
  // Only the default profile is left. A count of 2 would mean that the first insert of the failed
  // transaction stayed.
  EXPECT_EQ(tovrin::testsupport::waitTask(std::move(count)), 1);
}

TEST(Database, FailedOpeningFailsEveryStatementWithTheSameErrorUntilNextStart) {
  QTemporaryDir dir;
  const QString blocked = dir.filePath(QStringLiteral("blocked"));
  ASSERT_TRUE(QDir().mkpath(blocked));  // a folder where the file should be
  // Construction succeeds even with a blocked path; the error shows up when the first statement
  // makes the worker open the file.
  AppDatabase db(DatabaseConnection{[blocked] { return blocked; }});
  std::string first;
  for (int i = 0; i < 3; ++i) {
    try {
      openStore(db);
      FAIL() << "opening should fail";
    } catch (const DatabaseOpenException& e) {
      // The first round stores the message, and the two later rounds must report the same text.
      if (i == 0) first = e.what();
      EXPECT_EQ(first, e.what());
    }
  }
  ASSERT_TRUE(QDir(blocked).removeRecursively());
  // The same path opens once the folder is out of the way, but through a new object, which plays
  // the part of the next start.
  AppDatabase next(DatabaseConnection{[blocked] { return blocked; }});
  EXPECT_NO_THROW(openStore(next));
}

TEST(Database, DatabaseFileMakesTheFolderForTheUserOnly) {
  QTemporaryDir dir;
  // Neither "a" nor "b" exists yet, so the missing parent has to be created along with the folder.
  const QString folder = dir.filePath(QStringLiteral("a/b"));
  // The call does more than join a path: it also creates the folder, whose mode the next check
  // reads.
  EXPECT_EQ(databaseFile(folder), folder + QStringLiteral("/ved_eze_db.sqlite"));
  EXPECT_EQ(fileMode(folder), 0700u);
}

TEST(Database, ConstraintsOfTheServerAndRoutingTables) {
  StoreFixture store;
  auto db = store.start();
  openStore(*db);
  auto c = store.raw();
  auto insertServer = [&](const char* remoteId, bool selected) {
    // insert() takes the columns that have neither a default nor null. The closing 1 and 0 are the
    // protocol and routing profile ids, both present as reference rows in a new store.
    auto row = ServersCompanion::insert("1.2.3.4", "s", "d", "l", "p", 1, 0);
    // With no id given, the field stays absent and the column is left out of the statement, so it
    // ends up null. SQLite's UNIQUE admits any number of nulls.
    if (remoteId) row.remoteId = std::optional<QString>(QString::fromUtf8(remoteId));
    row.selected = selected;
    // The database object lends its table descriptor only; the statement itself runs on the side
    // connection, so a failure surfaces directly as an exception here.
    const auto st = insertStatement(db->servers(), row.toColumns());
    c->execute(st.sql, st.params);
  };
  insertServer(nullptr, true);
  insertServer(nullptr, false);
  insertServer(nullptr, false);
  EXPECT_THROW(insertServer(nullptr, true), SqlException);  // a second selected row
  insertServer("r1", false);
  EXPECT_THROW(insertServer("r1", false), SqlException);

  // The ids follow the order of insertion, so row 2 is the first unselected server. None of the
  // columns checked below was supplied, and their values come from the schema defaults.
  const auto row = db->servers().map(c->select(QStringLiteral("SELECT * FROM servers WHERE id = 2")).front());
  EXPECT_TRUE(row.available);
  EXPECT_EQ(row.loadLevel, QStringLiteral("unknown"));
  EXPECT_EQ(row.excludedRoutesJson, QStringLiteral("[]"));
  EXPECT_EQ(row.connectionProfilesJson, QStringLiteral("[]"));

  auto rule = [&](const char* data, std::int64_t mode) {
    const auto st = insertStatement(db->profileRules(), ProfileRulesCompanion::insert(0, data, mode).toColumns());
    c->execute(st.sql, st.params);
  };
  // The primary key spans profile, data and mode, so "ru" may stand once under mode 1 and once
  // under mode 2. The third call repeats all three values and is refused.
  rule("ru", 1);
  rule("ru", 2);
  EXPECT_THROW(rule("ru", 1), SqlException);
  // No id is given, so the refusal below comes from the unique name and not from the primary key.
  const auto profile = RoutingProfilesCompanion::insert(QStringLiteral("Default profile"), 2);
  const auto st = insertStatement(db->routingProfiles(), profile.toColumns());
  EXPECT_THROW(c->execute(st.sql, st.params), SqlException);
}

TEST(Database, PartialRowsAreCheckedBeforeAnySql) {
  Servers servers;
  auto row = ServersCompanion::insert("1.2.3.4", "s", "d", "l", "p", 1, 0);
  // login is required and has no default, so a row without it cannot become a statement.
  row.login = Value<QString>::absent();
  try {
    insertStatement(servers, row.toColumns());
    FAIL();
  } catch (const SqlException& e) {
    // Code 0 marks an error raised while building the statement: no connection exists in this
    // test, so SQLite cannot have reported it. The message has to name the column at fault.
    EXPECT_EQ(e.code(), 0);
    EXPECT_NE(std::string(e.what()).find("login"), std::string::npos);
  }
  ColumnMap nullName;
  // monostate stands for SQL NULL, which a NOT NULL column must refuse in updates as well.
  nullName.emplace_back(QStringLiteral("name"), std::monostate{});
  EXPECT_THROW(updateStatement(servers, nullName, QStringLiteral("id = ?"), {std::int64_t{1}}), SqlException);
  ColumnMap wrongType;
  // Text for an integer column is refused by the builder; SQLite by itself would store it, as its
  // column types are not strict by default.
  wrongType.emplace_back(QStringLiteral("managed_order"), QStringLiteral("x"));
  EXPECT_THROW(updateStatement(servers, wrongType, QString(), {}), SqlException);
  // The nullable ports and domain may be left out, whereas the settings row on the next line lacks
  // its required routing mode.
  EXPECT_NO_THROW(insertStatement(VpnRequests(), VpnRequestsCompanion::insert("t", "UDP", 1, "a", "b").toColumns()));
  EXPECT_THROW(insertStatement(DeviceVpnSettings(), DeviceVpnSettingsCompanion().toColumns()), SqlException);

  // The update list names just the columns present in the row, so a conflict on id leaves the
  // other columns of the stored server untouched instead of resetting them to defaults.
  const auto upsert = insertStatement(servers, ServersCompanion::insert("a", "b", "c", "d", "e", 1, 0).toColumns(),
                                      InsertMode::upsertOnPrimaryKey);
  EXPECT_EQ(upsert.sql,
            QStringLiteral("INSERT INTO servers (ip_address, name, domain, login, password, vpn_protocol_id, "
                           "routing_profile_id) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET ip_address "
                           "= excluded.ip_address, name = excluded.name, domain = excluded.domain, login = "
                           "excluded.login, password = excluded.password, vpn_protocol_id = excluded.vpn_protocol_id, "
                           "routing_profile_id = excluded.routing_profile_id"));
}

TEST(Database, DescriptorsAndRecords) {
  Servers servers;
  EXPECT_EQ(servers.columns().size(), 23u);
  const ColumnInfo* available = servers.column(QStringLiteral("available"));
  // column() hands back a pointer that is dereferenced right below, so a null has to stop the test
  // here.
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(available->defaultExpression(), QStringLiteral("TRUE"));
  EXPECT_FALSE(available->nullable());
  // Server ids are generated, while the settings table keeps a fixed row whose id the writer
  // supplies.
  EXPECT_TRUE(servers.column(QStringLiteral("id"))->autoIncrement());
  EXPECT_FALSE(DeviceVpnSettings().column(QStringLiteral("id"))->autoIncrement());
  EXPECT_EQ(ProfileRules().primaryKey(), (QStringList{"profile_id", "data", "mode"}));
  EXPECT_TRUE(Servers() == servers);
  // The alias takes part in equality, so a table and its "excluded" alias are different operands.
  EXPECT_FALSE(Servers(QStringLiteral("excluded")) == servers);
  EXPECT_EQ(Servers(QStringLiteral("excluded")).aliasedName(), QStringLiteral("excluded"));

  const ProfileRule rule{3, QStringLiteral("ru"), 1};
  EXPECT_EQ(rule.toString(), QStringLiteral("ProfileRule(profileId: 3, data: ru, mode: 1)"));
  // JSON keys are the column names, as in profile_id, while the text form uses the field name
  // profileId.
  EXPECT_EQ(rule.toJson().dump(), R"({"profile_id":3,"data":"ru","mode":1})");
  EXPECT_EQ((ExcludedRoute{4, QStringLiteral("10.0.0.0/8")}).toString(),
            QStringLiteral("ExcludedRoute(id: 4, value: 10.0.0.0/8)"));
  VpnRequest request;
  EXPECT_EQ(request.toColumns().size(), 6u);  // the three null columns are left out
  EXPECT_EQ(qHash(rule), qHash(ProfileRule{3, QStringLiteral("ru"), 1}));

  // Two of three fields are set. The absent rowid still appears in the text form but yields no
  // column.
  auto companion = DnsServersCompanion::insert(5, QStringLiteral("1.1.1.1"));
  EXPECT_EQ(companion.toColumns().size(), 2u);
  EXPECT_EQ(companion.toString(),
            QStringLiteral("DnsServersCompanion(serverId: Value(5), data: Value(1.1.1.1), rowid: Value.absent())"));
  // Even an empty settings companion supplies id, so the fixed row is addressed without the caller
  // naming it.
  EXPECT_EQ(DeviceVpnSettingsCompanion().toColumns().front().first, QStringLiteral("id"));

  // The password never shows in a text form, whatever the store holds.
  tovrin::db::Server row;
  row.password = QStringLiteral("clear-secret");
  EXPECT_FALSE(row.toString().contains(QStringLiteral("clear-secret")));
  EXPECT_TRUE(row.toString().contains(QStringLiteral("password: ***")));
  auto serverCompanion = ServersCompanion();
  serverCompanion.password = QStringLiteral("clear-secret");
  EXPECT_FALSE(serverCompanion.toString().contains(QStringLiteral("clear-secret")));

  // Reading with a table prefix, and a NOT NULL column that comes back null.
  auto c = SqlConnection::open(QStringLiteral(":memory:"));
  // Literals aliased as "r.<column>" imitate the result of a join, where the prefix passed to
  // map() picks out the columns of one table.
  const auto prefixed = c->select(QStringLiteral("SELECT 3 AS \"r.profile_id\", 'ru' AS \"r.data\", 1 AS \"r.mode\""));
  EXPECT_EQ(ProfileRules().map(prefixed.front(), QStringLiteral("r")), rule);
  const auto nulls = c->select(QStringLiteral("SELECT 3 AS profile_id, NULL AS data, 1 AS mode"));
  // The null must raise an error rather than turn quietly into an empty string.
  EXPECT_THROW(ProfileRules().map(nulls.front()), SqlException);
}
