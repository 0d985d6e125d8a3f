/*
 * Reads and edits routing profiles together with their bypass and VPN rule lists. Each method
 * hands a lambda to the database, which runs it with a connection; parameters are captured by
 * value because the method returns its task at once, while the database is captured by reference
 * and must outlive that task. Changes of several statements use transaction(), so they take effect
 * together; reads and one-statement updates use run(). Rules are kept one per row in profile_rules
 * and come back in rowid order, the order they were inserted in.
 */
#include "data/datasources/local_sources/routing_data_source.h"

#include <QHash>
#include <nlohmann/json.hpp>

#include "data/database/app_database.h"
#include "data/database/json_lists.h"

namespace tovrin {
namespace {

using model::RoutingMode;
using model::RoutingProfile;

// json_each unpacks one bound text such as "[2,5]" into rows, so the statement stays the same for
// any number of profiles.
const QString kSelectRulesOfProfiles = QStringLiteral(
    "SELECT profile_id, data, mode FROM profile_rules WHERE profile_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY rowid ASC");

// Fills the profile without its rules, which the callers add afterwards. A stored mode that maps
// to no RoutingMode throws, and in getAllProfiles one such row fails the whole read.
RoutingProfile toProfile(const db::RoutingProfile& row) {
  const auto mode = model::routingModeFromId(row.defaultMode);
  if (!mode) throw db::StateException("No element");
  RoutingProfile p;
  p.id = row.id;
  p.name = row.name;
  p.defaultMode = *mode;
  return p;
}

// Mode 1 rules go to the bypass list, mode 2 to the VPN list; any other mode is ignored.
void addRule(RoutingProfile& p, std::int64_t mode, const QString& data) {
  if (mode == model::routingModeId(RoutingMode::bypass)) {
    p.bypassRules << data;
  } else if (mode == model::routingModeId(RoutingMode::vpn)) {
    p.vpnRules << data;
  }
}

// Runs one statement per rule, so it belongs inside a transaction. A repeated rule meets its own
// key and updates that row in place, keeping its rowid: a, b, a reads back as a, b.
void insertRules(db::SqlConnection& c, const db::AppDatabase& database, std::int64_t profileId, RoutingMode mode,
                 const QStringList& rules) {
  for (const auto& rule : rules) {
    const auto st = db::insertStatement(
        database.profileRules(),
        db::ProfileRulesCompanion::insert(profileId, rule, model::routingModeId(mode)).toColumns(),
        db::InsertMode::upsertOnPrimaryKey);
    c.execute(st.sql, st.params);
  }
}

}  // namespace

QCoro::Task<QList<RoutingProfile>> RoutingDataSourceImpl::getAllProfiles() {
  return database_.run<QList<RoutingProfile>>([&database = database_](db::SqlConnection& c) {
    QList<RoutingProfile> out;
    const auto rows = c.select(QStringLiteral("SELECT * FROM routing_profiles ORDER BY id ASC"));
    if (rows.empty()) return out;

    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    // Maps a profile id to its index in `out`. Profiles 2 and 5 give 2 -> 0 and 5 -> 1, and a rule
    // with profile_id 5 goes to out[1].
    QHash<std::int64_t, qsizetype> position;
    for (const auto& row : database.routingProfiles().mapAll(rows)) {
      out.append(toProfile(row));
      position.insert(out.last().id, out.size() - 1);
      ids.push_back(out.last().id);
    }
    for (const auto& rule : database.profileRules().mapAll(c.select(kSelectRulesOfProfiles, {QString::fromStdString(ids.dump())}))) {
      // The query is limited to the ids just collected, so the lookup finds its entry. For an
      // unknown id value() would return 0 and the rule would land on the first profile.
      addRule(out[position.value(rule.profileId)], rule.mode, rule.data);
    }
    return out;
  });
}

QCoro::Task<RoutingProfile> RoutingDataSourceImpl::getProfileById(std::int64_t id) {
  return database_.run<RoutingProfile>([&database = database_, id](db::SqlConnection& c) {
    const auto rows = c.select(QStringLiteral("SELECT * FROM routing_profiles WHERE id = ?"), {id});
    // Tells a missing profile from one without rules, which is returned with empty lists.
    if (rows.empty()) throw ProfileNotFoundException();
    const auto rules =
        c.select(QStringLiteral("SELECT * FROM profile_rules WHERE profile_id = ? ORDER BY rowid ASC"), {id});
    RoutingProfile p = toProfile(database.routingProfiles().map(rows.front()));
    for (const auto& rule : database.profileRules().mapAll(rules)) {
      addRule(p, rule.mode, rule.data);
    }
    return p;
  });
}

QCoro::Task<RoutingProfile> RoutingDataSourceImpl::addNewProfile(QString name, RoutingMode defaultMode,
                                                                 QStringList bypassRules, QStringList vpnRules) {
  return database_.transaction<RoutingProfile>([&database = database_, name = std::move(name), defaultMode,
                                                bypass = db::withoutRepeats(bypassRules),
                                                vpn = db::withoutRepeats(vpnRules)](db::SqlConnection& c) {
    // No id is passed, so the upsert has no key to conflict with and a new row is added. A taken
    // name breaks the UNIQUE constraint instead.
    const auto st = db::insertStatement(
        database.routingProfiles(),
        db::RoutingProfilesCompanion::insert(name, model::routingModeId(defaultMode)).toColumns(),
        db::InsertMode::upsertOnPrimaryKey);
    c.execute(st.sql, st.params);
    // Must be read before insertRules, whose own inserts replace the last row id.
    const std::int64_t id = c.lastInsertRowId();
    insertRules(c, database, id, RoutingMode::bypass, bypass);
    insertRules(c, database, id, RoutingMode::vpn, vpn);
    // Built from the values just written, not read back, so the lists must be the same ones that
    // went into insertRules.
    RoutingProfile p;
    p.id = id;
    p.name = name;
    p.defaultMode = defaultMode;
    p.bypassRules = bypass;
    p.vpnRules = vpn;
    return p;
  });
}

QCoro::Task<void> RoutingDataSourceImpl::deleteProfile(std::int64_t id) {
  return database_.transaction<void>([id](db::SqlConnection& c) {
    const auto users = c.select(QStringLiteral("SELECT id FROM servers WHERE routing_profile_id = ?"), {id});
    if (!users.empty()) {
      // Servers still on this profile move to the remaining profile with the lowest id: deleting 1
      // out of 1, 2 and 3 sends them to 2.
      const auto replacement =
          c.select(QStringLiteral("SELECT id FROM routing_profiles WHERE id <> ? ORDER BY id ASC LIMIT 1"), {id});
      // The last profile cannot be deleted while a server uses it. Nothing has been written at
      // this point.
      if (replacement.empty()) throw db::StateException("No element");
      const std::int64_t target = replacement.front().integer(QStringLiteral("id"));
      for (const auto& server : users) {
        c.execute(QStringLiteral("UPDATE servers SET routing_profile_id = ? WHERE id = ?"),
                  {target, server.integer(QStringLiteral("id"))});
      }
    }
    // Comes after the servers were moved, since their foreign key has no ON DELETE action and
    // would block the delete where foreign keys are enforced. An unknown id deletes nothing and
    // raises no error.
    c.execute(QStringLiteral("DELETE FROM routing_profiles WHERE id = ?"), {id});
    // With foreign keys enforced the cascade has already removed these rows; without it, this
    // statement does.
    c.execute(QStringLiteral("DELETE FROM profile_rules WHERE profile_id = ?"), {id});
  });
}

QCoro::Task<void> RoutingDataSourceImpl::setRules(std::int64_t profileId, RoutingMode mode, QStringList rules) {
  return database_.transaction<void>([&database = database_, profileId, mode, rules = std::move(rules)](
                                         db::SqlConnection& c) {
    // Clears just the given mode; rules of the other mode stay. An empty list therefore empties
    // that mode, and a longer one is stored in its new order with new row ids.
    c.execute(QStringLiteral("DELETE FROM profile_rules WHERE profile_id = ? AND mode = ?"),
              {profileId, model::routingModeId(mode)});
    insertRules(c, database, profileId, mode, rules);
  });
}

QCoro::Task<void> RoutingDataSourceImpl::setDefaultRoutingMode(std::int64_t profileId, RoutingMode mode) {
  return database_.run<void>([&database = database_, profileId, mode](db::SqlConnection& c) {
    // Just the field set here is present, so the update leaves name and id alone. The number of
    // changed rows is not checked: an unknown profile id passes without an error.
    db::RoutingProfilesCompanion row;
    row.defaultMode = model::routingModeId(mode);
    const auto st = db::updateStatement(database.routingProfiles(), row.toColumns(), QStringLiteral("id = ?"),
                                        {profileId});
    c.execute(st.sql, st.params);
  });
}

QCoro::Task<void> RoutingDataSourceImpl::setProfileName(std::int64_t profileId, QString name) {
  return database_.run<void>([&database = database_, profileId, name = std::move(name)](db::SqlConnection& c) {
    db::RoutingProfilesCompanion row;
    // Copied, not moved, because captures are const in a lambda that is not mutable. A name held
    // by another profile breaks the UNIQUE constraint.
    row.name = name;
    const auto st = db::updateStatement(database.routingProfiles(), row.toColumns(), QStringLiteral("id = ?"),
                                        {profileId});
    c.execute(st.sql, st.params);
  });
}

}  // namespace tovrin
