#pragma once

#include <QStringList>

#include "data/database/sql_connection.h"

namespace tovrin::db {

class AppDatabase;

// Brings an opened connection to the current schema: connection set-up, then create (new
// store) or upgrade (older or newer store), the reference rows and the version mark, all in one
// transaction so a failure leaves the store as it was and the next start tries again.
class SchemaMigrator {
 public:
  explicit SchemaMigrator(const AppDatabase& database) : db_(database) {}

  void open(SqlConnection& c) const;

  // Steps, exposed for the opening only.
  void create(SqlConnection& c) const;
  void upgrade(SqlConnection& c, int from) const;
  void ensureReferenceData(SqlConnection& c, const QStringList& excludedRoutes) const;

 private:
  bool tableHasColumn(SqlConnection& c, const QString& table, const QString& column) const;
  bool tableExists(SqlConnection& c, const QString& table) const;
  void addColumnIfMissing(SqlConnection& c, const class TableInfo& table, const QString& column) const;
  void addRemoteIdIfMissing(SqlConnection& c) const;
  void moveLegacyExcludedRoutes(SqlConnection& c) const;
  void createSelectedIndex(SqlConnection& c) const;
  void insertSampleRequests(SqlConnection& c) const;

  const AppDatabase& db_;
};

}  // namespace tovrin::db
