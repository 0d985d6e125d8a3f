#pragma once

#include <QTemporaryDir>
#include <memory>
#include <set>
#include <tuple>

#include "data/database/app_database.h"
#include "data/database/sql_connection.h"
#include "support/shell_qt_printers.h"
#include "support/wait_task.h"

namespace tovrin::datastore_test {

// A temporary application-support folder per test, the store inside it, and a side connection
// to prepare and inspect the file directly.
class StoreFixture {
 public:
  StoreFixture() : path_(dir_.filePath(QString::fromUtf8(tovrin::db::kDatabaseFileName))) {}

  const QString& path() const { return path_; }
  QString folder() const { return dir_.path(); }

  // A new database object over the file, as a new start of the process would make it.
  std::unique_ptr<tovrin::db::AppDatabase> start() const {
    const QString p = path_;
    return std::make_unique<tovrin::db::AppDatabase>(tovrin::db::DatabaseConnection{[p] { return p; }});
  }

  // A plain connection for preparing fixtures and reading results; closed when dropped.
  std::unique_ptr<tovrin::db::SqlConnection> raw() const { return tovrin::db::SqlConnection::open(path_); }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// Runs one statement on the store's worker and waits for it; opens the store on first use.
template <typename T>
T onWorker(tovrin::db::AppDatabase& db, std::function<T(tovrin::db::SqlConnection&)> job) {
  return tovrin::testsupport::waitTask(db.run<T>(std::move(job)));
}

inline void openStore(tovrin::db::AppDatabase& db) {
  onWorker<void>(db, [](tovrin::db::SqlConnection&) {});
}

inline std::int64_t scalar(tovrin::db::SqlConnection& c, const QString& sql) {
  const auto rows = c.select(sql);
  return rows.empty() ? -1 : std::get<std::int64_t>(rows.front().at(0));
}

// Entities (type, name) of a store, leaving out SQLite's own indexes and the unique index an
// upgrade puts on remote_id in place of the column constraint.
std::set<std::pair<QString, QString>> entities(tovrin::db::SqlConnection& c);
// name -> (type, notnull, default, pk) of each column, position left out: an upgrade appends.
std::map<QString, std::tuple<QString, std::int64_t, QString, std::int64_t>> columns(tovrin::db::SqlConnection& c,
                                                                                     const QString& table);
// Whether some unique index of `table` covers exactly `column`.
bool hasUniqueIndexOn(tovrin::db::SqlConnection& c, const QString& table, const QString& column);

}  // namespace tovrin::datastore_test
