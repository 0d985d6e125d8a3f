#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "data/database/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tovrin::db {

// The one SQLite connection. Used only on the SQL worker thread; every value is bound, never
// spliced into the text (statement texts are built from constants only).
class SqlConnection {
 public:
  // Opens (creating when missing) the file readable and writable by the user only.
  // Throws SqlException when it cannot be opened.
  static std::unique_ptr<SqlConnection> open(const QString& path);
  // Opens an existing file for reading only; nothing is ever written to it or beside it. With
  // `immutable`, SQLite takes no locks and makes no side files, so a write-ahead-log store reads
  // on a disk that cannot hold them; only sound when no write-ahead log with frames is there.
  // Throws SqlException when it cannot be opened.
  static std::unique_ptr<SqlConnection> openReadOnly(const QString& path, bool immutable);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Runs one statement (the rows of a query are dropped).
  void execute(const QString& sql, const SqlParams& params = {});
  std::vector<SqlRow> select(const QString& sql, const SqlParams& params = {});
  // Rowid of the last insert on this connection.
  std::int64_t lastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  bool inTransaction() const;

  // Runs `body` inside a transaction (a savepoint when one is already open): committed when
  // it returns, rolled back when it throws, the exception passed on.
  template <typename F>
  auto transaction(F&& body) -> decltype(body()) {
    const bool nested = inTransaction();
    execute(nested ? QStringLiteral("SAVEPOINT nested_tx") : QStringLiteral("BEGIN IMMEDIATE"));
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        execute(nested ? QStringLiteral("RELEASE nested_tx") : QStringLiteral("COMMIT"));
      } else {
        auto result = body();
        execute(nested ? QStringLiteral("RELEASE nested_tx") : QStringLiteral("COMMIT"));
        return result;
      }
    } catch (...) {
      rollback(nested);
      throw;
    }
  }

 private:
  explicit SqlConnection(sqlite3* handle);
  sqlite3_stmt* prepare(const QString& sql);
  void bind(sqlite3_stmt* stmt, const SqlParams& params);
  [[noreturn]] void fail(int rc, const QString& what);
  void rollback(bool nested) noexcept;

  sqlite3* handle_;
  // Prepared statements by text; the texts are constants, so this stays small.
  std::unordered_map<QString, sqlite3_stmt*> cache_;
};

}  // namespace tovrin::db
