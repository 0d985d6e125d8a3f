#include "data/database/app_database.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/logging/app_logger.h"

#include "data/database/schema_migrator.h"

namespace tovrin::db {
namespace {

const IndexInfo kIdxOneSelectedServer{
    QStringLiteral("idx_one_selected_server"),
    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_one_selected_server ON servers (selected) WHERE selected = 1"),
};

// Whether a write-ahead log with frames lies beside the store: committed changes a reader that
// ignores the side files would not see.
bool logHasFrames(const QString& file) {
  return QFileInfo(file + QStringLiteral("-wal")).size() > 0;
}

// The store as it is, for reading only, when the disk refused to prepare it: a current store
// opens without its side files (they cannot be made on a read-only disk); an older or new one
// needs writes to be usable, so there is nothing to read. Null when it cannot be read.
std::unique_ptr<SqlConnection> openForReading(const QString& file) {
  if (!QFileInfo::exists(file)) return nullptr;
  try {
    auto c = SqlConnection::openReadOnly(file, !logHasFrames(file));
    const auto version = c->select(QStringLiteral("PRAGMA user_version;"));
    if (version.empty() || version.front().integer(QStringLiteral("user_version")) != kSchemaVersion) return nullptr;
    return c;
  } catch (const SqlException&) {
    return nullptr;
  }
}

// Opens and prepares the store. Where the disk refuses (read-only, full, failing), a current store
// is still read, and every write then fails as the disk's failure, naming the file; the stored
// file is never touched by that reading. Any other failure, or a store that cannot be read either,
// fails the opening with the first error, its file and the disk's reason kept.
std::unique_ptr<SqlConnection> openStore(const AppDatabase& database, const QString& file) {
  try {
    auto c = SqlConnection::open(file);
    SchemaMigrator(database).open(*c);
    return c;
  } catch (const DatabaseOpenException&) {
    throw;
  } catch (const SqlException& e) {
    const QString location = e.location().isEmpty() ? file : e.location();
    if (e.isDiskFailure()) {
      // The connection that failed is closed by now: the reader takes the file alone.
      if (auto reader = openForReading(file)) {
        AppLogger::warning("The disk refused the database; reading it without saving changes",
                           {{"error", e.what()}, {"file", location.toStdString()}});
        return reader;
      }
    }
    throw DatabaseOpenException(e.code(), QStringLiteral("Cannot prepare the database: %1").arg(QString::fromUtf8(e.what())),
                                location);
  }
}

}  // namespace

QString databaseFile(const QString& appSupportDir) {
  QDir dir(appSupportDir);
  if (!dir.exists()) {
    if (!QDir().mkpath(appSupportDir)) {
      throw DatabaseOpenException(0, QStringLiteral("Cannot create the application-support folder"));
    }
    // A folder we made ourselves holds credentials: the user only.
    ::chmod(QFile::encodeName(appSupportDir).constData(), 0700);
  }
  return dir.filePath(QString::fromUtf8(kDatabaseFileName));
}

DatabaseConnection connect(std::function<QString()> appSupportDir) {
  return DatabaseConnection{[appSupportDir = std::move(appSupportDir)] { return databaseFile(appSupportDir()); }};
}

AppDatabase::AppDatabase(DatabaseConnection connection) {
  executor_ = std::make_unique<SqlExecutor>(
      [this, resolve = std::move(connection.resolveFile)] { return openStore(*this, resolve()); });
}

AppDatabase::~AppDatabase() = default;

const IndexInfo& AppDatabase::idxOneSelectedServer() const { return kIdxOneSelectedServer; }

}  // namespace tovrin::db
