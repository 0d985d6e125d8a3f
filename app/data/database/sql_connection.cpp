/*
 * Opens SQLite databases, either read-write with user-only permissions or read-only through a URI,
 * and runs bound statements on the handle. Both execute and select take one path: prepare looks
 * the text up in the statement cache, a guard is set to reset the statement, bind fills the
 * parameters, and stepping goes on until SQLite reports done. Other result codes go to fail, which
 * turns the connection's current error into an SqlException. Calls share the handle and the cached
 * statements, so a connection serves one thread at a time.
 */
#include "data/database/sql_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>

#include "data/database/sql_error.h"

namespace tovrin::db {
namespace {

constexpr mode_t kUserOnly = 0600;

// Resets a statement when the step loop leaves, however it leaves.
struct StatementReset {
  sqlite3_stmt* stmt;
  // A statement that has been stepped must be reset before it can be bound again, or SQLite
  // answers SQLITE_MISUSE. The code sqlite3_reset returns only repeats the step's failure, so it
  // is dropped. Clearing the bindings releases the copied text and blobs while the statement waits
  // in the cache.
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// The store holds credentials: the file and its side files are for the user only. SQLite gives
// the side files the mode of the main file, so creating that one 0600 covers them; files left
// by an older build are narrowed too.
void restrictFiles(const QByteArray& path) {
  // O_CREAT applies the mode only to a file it creates, hence the fchmod for one that exists. This
  // runs before SQLite opens the file, because closing a descriptor drops the process's POSIX
  // locks on it. A failed open is passed over here; opening the handle then reports the problem.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, kUserOnly);
  if (fd >= 0) {
    ::fchmod(fd, kUserOnly);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const QByteArray side = path + suffix;
    if (::access(side.constData(), F_OK) == 0) ::chmod(side.constData(), kUserOnly);
  }
}

// Opens `name` (a path, or a URI with SQLITE_OPEN_URI) with `flags`; a failure names `path`.
sqlite3* openHandle(const QByteArray& name, int flags, const QString& path) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(name.constData(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close, which accepts a null handle too.
    const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("out of memory");
    sqlite3_close_v2(handle);
    throw DatabaseOpenException(rc, QStringLiteral("Cannot open the database: %1").arg(message), path);
  }
  sqlite3_extended_result_codes(handle, 1);
  return handle;
}

}  // namespace

std::unique_ptr<SqlConnection> SqlConnection::open(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // An in-memory database has no file; without this test a real file called ":memory:" would be
  // created.
  if (path != QStringLiteral(":memory:")) restrictFiles(native);
  return std::unique_ptr<SqlConnection>(new SqlConnection(openHandle(native, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path)));
}

// Leaves out restrictFiles, which would create a missing file and change the mode of an existing
// one. Escaping keeps a path's own characters out of the URI syntax: "a?b.db" becomes "a%3Fb.db",
// so the only query is the one added here.
std::unique_ptr<SqlConnection> SqlConnection::openReadOnly(const QString& path, bool immutable) {
  // A URI, so that the file can be marked immutable; its characters escaped as a URI's path.
  QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
  if (immutable) uri += "?immutable=1";
  return std::unique_ptr<SqlConnection>(new SqlConnection(openHandle(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, path)));
}

SqlConnection::SqlConnection(sqlite3* handle) : handle_(handle) {}

SqlConnection::~SqlConnection() {
  // Statements go first: sqlite3_close_v2 keeps the connection alive until its last statement is
  // finalized.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(handle_);
}

void SqlConnection::fail(int rc, const QString& what) {
  Q_UNUSED(what);
  // The extended code says more than the primary one, and its low byte is still the primary: 2067
  // (a unique violation) & 0xff is 19. When the handle has no error recorded, rc is used.
  const int code = sqlite3_extended_errcode(handle_) ? sqlite3_extended_errcode(handle_) : rc;
  // Where the disk refused, for the user's message; empty for a database in memory.
  const char* file = sqlite3_db_filename(handle_, "main");
  // The message is copied while the exception is built, before unwinding runs the caller's
  // StatementReset.
  throw SqlException(code, QString::fromUtf8(sqlite3_errmsg(handle_)),
                     file != nullptr ? QString::fromUtf8(file) : QString());
}

// The cache owns the returned statement, so callers reset it but never finalize it. Equal texts
// share one statement, so a text must not be run again while it is still being stepped; execute
// and select ensure this by stepping to the end before they return.
sqlite3_stmt* SqlConnection::prepare(const QString& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(handle_, utf8.constData(), static_cast<int>(utf8.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  // SQLite reports success with a null statement for text that is blank or only a comment.
  // Throwing here keeps null out of the cache.
  if (!stmt) throw SqlException(SQLITE_MISUSE, QStringLiteral("Empty statement"));
  cache_.emplace(sql, stmt);
  return stmt;
}

void SqlConnection::bind(sqlite3_stmt* stmt, const SqlParams& params) {
  // SQLite would treat an unbound parameter as NULL, so a short list has to be refused rather than
  // run.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt)) {
    throw SqlException(SQLITE_RANGE, QStringLiteral("Statement expects %1 values, got %2")
                                         .arg(sqlite3_bind_parameter_count(stmt))
                                         .arg(params.size()));
  }
  for (int i = 0; i < static_cast<int>(params.size()); ++i) {
    const int index = i + 1;
    int rc = SQLITE_OK;
    const SqlValue& v = params[i];
    if (isNull(v)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&v)) {
      const QByteArray utf8 = s->toUtf8();
      // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone at the end of
      // this branch, before the first step.
      rc = sqlite3_bind_text64(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const QByteArray& b = std::get<QByteArray>(v);
      rc = sqlite3_bind_blob64(stmt, index, b.constData(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc, QString());
  }
}

void SqlConnection::execute(const QString& sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bind(stmt, params);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc, sql);
}

std::vector<SqlRow> SqlConnection::select(const QString& sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bind(stmt, params);
  const int count = sqlite3_column_count(stmt);
  std::vector<QString> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) names.push_back(QString::fromUtf8(sqlite3_column_name(stmt, i)));
  auto columns = std::make_shared<const ResultColumns>(std::move(names));

  std::vector<SqlRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<SqlValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(stmt, i)); break;
        case SQLITE_TEXT:
          values.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                                sqlite3_column_bytes(stmt, i)));
          break;
        case SQLITE_BLOB: {
          // A zero-length blob comes back as a null pointer; the cell still becomes an empty
          // QByteArray, distinct from the monostate of NULL.
          const void* data = sqlite3_column_blob(stmt, i);
          values.emplace_back(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt, i)));
          break;
        }
        default: values.emplace_back(std::monostate{}); break;
      }
    }
    rows.emplace_back(columns, std::move(values));
  }
  // An error midway discards the rows read so far; callers get the whole result or an exception.
  if (rc != SQLITE_DONE) fail(rc, sql);
  return rows;
}

std::int64_t SqlConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(handle_); }

int SqlConnection::changes() const { return sqlite3_changes(handle_); }

bool SqlConnection::inTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

// ROLLBACK TO undoes the work but leaves the savepoint on the stack, so RELEASE must follow to
// remove it; the outer transaction stays open. Nothing may escape, since the caller is about to
// rethrow the original exception.
void SqlConnection::rollback(bool nested) noexcept {
  try {
    if (nested) {
      execute(QStringLiteral("ROLLBACK TO nested_tx"));
      execute(QStringLiteral("RELEASE nested_tx"));
    } else if (inTransaction()) {
      execute(QStringLiteral("ROLLBACK"));
    }
  } catch (...) {
    // SQLite may already have rolled back on its own (e.g. after a full disk); nothing to undo then.
  }
}

}  // namespace tovrin::db
