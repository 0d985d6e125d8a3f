#include "data/database/app_database.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "data/database/schema_migrator.h"

namespace tovrin::db {
namespace {

const IndexInfo kIdxOneSelectedServer{
    QStringLiteral("idx_one_selected_server"),
    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_one_selected_server ON servers (selected) WHERE selected = 1"),
};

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
  executor_ = std::make_unique<SqlExecutor>([this, resolve = std::move(connection.resolveFile)] {
    auto c = SqlConnection::open(resolve());
    try {
      SchemaMigrator(*this).open(*c);
    } catch (const SqlException& e) {
      throw DatabaseOpenException(e.code(), QStringLiteral("Cannot prepare the database: %1").arg(QString::fromUtf8(e.what())));
    }
    return c;
  });
}

AppDatabase::~AppDatabase() = default;

const IndexInfo& AppDatabase::idxOneSelectedServer() const { return kIdxOneSelectedServer; }

}  // namespace tovrin::db
