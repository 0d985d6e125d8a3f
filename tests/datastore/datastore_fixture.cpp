#include "datastore_fixture.h"

namespace tovrin::datastore_test {

using tovrin::db::SqlConnection;

std::set<std::pair<QString, QString>> entities(SqlConnection& c) {
  std::set<std::pair<QString, QString>> out;
  for (const auto& row : c.select(QStringLiteral("SELECT type, name FROM sqlite_master"))) {
    const QString name = row.text(QStringLiteral("name"));
    if (name.startsWith(QStringLiteral("sqlite_autoindex_")) || name == QStringLiteral("idx_servers_remote_id")) {
      continue;
    }
    out.emplace(row.text(QStringLiteral("type")), name);
  }
  return out;
}

std::map<QString, std::tuple<QString, std::int64_t, QString, std::int64_t>> columns(SqlConnection& c,
                                                                                     const QString& table) {
  std::map<QString, std::tuple<QString, std::int64_t, QString, std::int64_t>> out;
  for (const auto& row : c.select(QStringLiteral("PRAGMA table_info(") + table + u')')) {
    out[row.text(QStringLiteral("name"))] = {row.text(QStringLiteral("type")), row.integer(QStringLiteral("notnull")),
                                             row.optionalText(QStringLiteral("dflt_value")).value_or(QStringLiteral("<none>")),
                                             row.integer(QStringLiteral("pk"))};
  }
  return out;
}

bool hasUniqueIndexOn(SqlConnection& c, const QString& table, const QString& column) {
  for (const auto& index : c.select(QStringLiteral("PRAGMA index_list(") + table + u')')) {
    // A partial index binds only some rows, so it does not count as uniqueness of the column.
    if (index.integer(QStringLiteral("unique")) != 1 || index.integer(QStringLiteral("partial")) != 0) continue;
    const auto cols = c.select(QStringLiteral("PRAGMA index_info(") + index.text(QStringLiteral("name")) + u')');
    if (cols.size() == 1 && cols.front().text(QStringLiteral("name")) == column) return true;
  }
  return false;
}

}  // namespace tovrin::datastore_test
