#pragma once

#include "kelvo/models/server_models.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tovrin::db {
class AppDatabase;
class SqlConnection;
class ServerPasswordProtector;
}  // namespace tovrin::db

namespace tovrin {

// Writes the service's server list as the whole managed catalog. Runs on the SQL worker inside
// the caller's transaction: a failure anywhere throws and leaves nothing of the list behind.
//
// Attack surface: the list comes from the backend or the signed mirror and is applied as data
// only (bound parameters); duplicate ids, addresses or DNS entries never make one server take
// over another's row, and rows the user added are never touched beyond their selection flag.
class ManagedCatalogWriter {
 public:
  static constexpr char kProfilePrefix[] = "__managed_server__";
  static constexpr char kFallbackLabel[] = "Managed server";

  ManagedCatalogWriter(const db::AppDatabase& database, const db::ServerPasswordProtector& protector);

  void apply(db::SqlConnection& c, const std::vector<kelvo::ManagedServer>& servers) const;

  // One label per server in list order: the n-th repeat of a label gets " №n".
  static QStringList uniqueLabels(const std::vector<kelvo::ManagedServer>& servers);
  static QString label(const kelvo::ManagedServer& server);
  static std::optional<QString> city(const kelvo::ManagedServer& server);

 private:
  std::int64_t upsertRoutingProfile(db::SqlConnection& c, const kelvo::ManagedServer& server) const;
  void cleanupOrphanedProfiles(db::SqlConnection& c) const;

  const db::AppDatabase& database_;
  const db::ServerPasswordProtector& protector_;
};

}  // namespace tovrin
