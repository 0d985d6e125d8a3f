// The database on a test's faulty disk: a lasting fault of the disk reaches SQLite's files under
// the folder, and the SQL layer reports it as a failure of the disk with the file to name.

#include "data/database/sql_connection.h"
#include "data/database/sql_error.h"
#include "support/sqlite_disk_faults.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

namespace tovrin::testsupport {
namespace {

using db::SqlConnection;
using db::SqlException;
using platform::FileOp;

std::unique_ptr<SqlConnection> openStore(const QString& file) {
  auto c = SqlConnection::open(file);
  c->execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
  c->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT)"));
  c->execute(QStringLiteral("INSERT OR REPLACE INTO kv VALUES ('kept', 'before')"));
  return c;
}

std::optional<SqlException> failureOfAWrite(SqlConnection& c) {
  try {
    c.execute(QStringLiteral("INSERT OR REPLACE INTO kv VALUES ('kept', 'after')"));
  } catch (const SqlException& e) {
    return e;
  }
  return std::nullopt;
}

QString kept(SqlConnection& c) {
  return c.select(QStringLiteral("SELECT v FROM kv WHERE k = 'kept'")).front().text(QStringLiteral("v"));
}

TEST(SqliteDiskFaults, ALastingFaultFailsTheDatabaseAsThatDiskWouldAndLeavesItsRows) {
  struct Case {
    FileOp op;
    int error;
    int code;  // SQLite's primary result code
  };
  for (const Case& each : {Case{FileOp::Write, ENOSPC, SQLITE_FULL}, Case{FileOp::Write, EROFS, SQLITE_READONLY},
                           Case{FileOp::Write, EIO, SQLITE_IOERR}, Case{FileOp::Sync, EIO, SQLITE_IOERR}}) {
    SCOPED_TRACE(testing::Message() << "error " << each.error);
    QTemporaryDir folder;
    platform::FaultyFileSystem disk;
    SqliteDiskFaults faults(disk, folder.path());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("store.sqlite"));
    auto c = openStore(file);

    disk.failFrom(each.op, 1, each.error);
    const std::optional<SqlException> failed = failureOfAWrite(*c);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code() & 0xff, each.code) << failed->what();
    EXPECT_TRUE(failed->isDiskFailure());
    EXPECT_TRUE(failed->location().endsWith(QStringLiteral("/store.sqlite"))) << failed->location().toStdString();
    EXPECT_EQ(disk.totalSteps(), 0) << "the database's steps were counted as the file layer's";

    disk.clearFaults();
    EXPECT_EQ(kept(*c), QStringLiteral("before"));
    EXPECT_FALSE(failureOfAWrite(*c).has_value());
    EXPECT_EQ(kept(*c), QStringLiteral("after"));
  }
}

// The disk's scope, the folder and the wrapper's lifetime bound what it reaches; a counted
// one-step fault (failNth) is the file layer's alone.
TEST(SqliteDiskFaults, OnlyLastingFaultsOnTheFolderInScopeWhileItLives) {
  QTemporaryDir folder;
  QTemporaryDir elsewhere;
  platform::FaultyFileSystem disk;
  const QString file = QDir(folder.path()).filePath(QStringLiteral("store.sqlite"));
  std::unique_ptr<SqlConnection> c;
  {
    SqliteDiskFaults faults(disk, folder.path());
    c = openStore(file);
    auto other = openStore(QDir(elsewhere.path()).filePath(QStringLiteral("store.sqlite")));
    disk.failNth(FileOp::Write, 1, ENOSPC);
    EXPECT_FALSE(failureOfAWrite(*c).has_value()) << "a one-step fault reached the database";

    disk.failFrom(FileOp::Write, 1, ENOSPC);
    EXPECT_FALSE(failureOfAWrite(*other).has_value()) << "a folder not followed felt the disk";
    disk.setScope([](const QString& path) { return path.endsWith(QStringLiteral("preferences.json")); });
    EXPECT_FALSE(failureOfAWrite(*c).has_value()) << "a fault scoped to another file reached the database";
    disk.setScope({});
    EXPECT_TRUE(failureOfAWrite(*c).has_value());
  }
  // Its connection outlives it and writes straight through.
  EXPECT_FALSE(failureOfAWrite(*c).has_value()) << "the disk still reached the database after the wrapper went";
}

// The disk's observer (a sweep) sees a transaction as one write step on the file it writes, and
// failing that step fails that transaction alone, as a disk that filled up just then would.
TEST(SqliteDiskFaults, TheObserverSeesEachTransactionOnceAndMayFailIt) {
  QTemporaryDir folder;
  platform::FaultyFileSystem disk;
  SqliteDiskFaults faults(disk, folder.path());
  QStringList seen;
  int failAt = 0;
  const QString file = QDir(folder.path()).filePath(QStringLiteral("store.sqlite"));
  auto c = openStore(file);
  disk.setObserver([&](FileOp op, const QString& path) {
    if (op != FileOp::Write) return 0;
    seen.append(QFileInfo(path).fileName());
    return seen.size() == failAt ? ENOSPC : 0;
  });

  c->execute(QStringLiteral("INSERT OR REPLACE INTO kv VALUES ('a', '1')"));
  c->execute(QStringLiteral("INSERT OR REPLACE INTO kv VALUES ('b', '2')"));
  EXPECT_EQ(seen, QStringList({QStringLiteral("store.sqlite-wal"), QStringLiteral("store.sqlite-wal")}));

  failAt = 3;
  const std::optional<SqlException> failed = failureOfAWrite(*c);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->code() & 0xff, SQLITE_FULL) << failed->what();
  EXPECT_TRUE(failed->isDiskFailure());
  EXPECT_EQ(disk.injected(), 1);
  EXPECT_EQ(disk.totalSteps(), 0) << "the database's steps were counted as the file layer's";
  EXPECT_EQ(kept(*c), QStringLiteral("before"));

  // The next transaction is a step of its own, and goes through.
  EXPECT_FALSE(failureOfAWrite(*c).has_value());
  EXPECT_EQ(seen.size(), 4);
  EXPECT_EQ(kept(*c), QStringLiteral("after"));
}

// A read-only disk cannot make a side file that is not there yet; a full one still can.
TEST(SqliteDiskFaults, ANewSideFileOnlyOnADiskThatIsMerelyFull) {
  for (const int error : {ENOSPC, EROFS}) {
    SCOPED_TRACE(testing::Message() << "error " << error);
    QTemporaryDir folder;
    platform::FaultyFileSystem disk;
    SqliteDiskFaults faults(disk, folder.path());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("store.sqlite"));
    openStore(file).reset();  // the last connection closed takes its write-ahead log away
    ASSERT_FALSE(QFile::exists(file + QStringLiteral("-wal")));

    disk.failFrom(FileOp::Write, 1, error);
    auto c = SqlConnection::open(file);
    if (error == ENOSPC) {
      EXPECT_EQ(kept(*c), QStringLiteral("before"));
    } else {
      try {
        (void)kept(*c);
        ADD_FAILURE() << "read through a log the read-only disk could not have made";
      } catch (const SqlException& e) {
        EXPECT_TRUE(e.isDiskFailure()) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::testsupport
