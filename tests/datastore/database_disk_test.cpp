// The store on a disk that refuses: a failure says which file and why, and a store the disk
// turned read-only while the program was closed is still read, never written.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>

#include "data/database/sql_error.h"
#include "data/remote/localize_mobile_api_error.h"
#include "datastore_fixture.h"
#include "support/sqlite_disk_faults.h"

using namespace tovrin::db;
using namespace tovrin::datastore_test;
using tovrin::platform::FaultyFileSystem;
using tovrin::platform::FileOp;
using tovrin::testsupport::SqliteDiskFaults;

namespace {

const QString kReadRules = QStringLiteral("SELECT bypass_rules_json FROM device_vpn_settings WHERE id = 1");
const QString kWriteRules = QStringLiteral("UPDATE device_vpn_settings SET bypass_rules_json = ? WHERE id = 1");

QString rules(AppDatabase& db) {
  return onWorker<QString>(db, [](SqlConnection& c) { return c.select(kReadRules).front().text(QStringLiteral("bypass_rules_json")); });
}

void setRules(AppDatabase& db, const QString& json) {
  onWorker<void>(db, [json](SqlConnection& c) { c.execute(kWriteRules, {json}); });
}

QByteArray digest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

// The very first start on a full or read-only disk: the store cannot be prepared, and the error
// keeps the file and the disk's reason, so the user's message can say where.
TEST(DatabaseOnARefusingDisk, AFirstStartThatCannotPrepareTheStoreNamesTheFile) {
  for (const int error : {ENOSPC, EROFS}) {
    SCOPED_TRACE(testing::Message() << "error " << error);
    StoreFixture store;
    FaultyFileSystem disk;
    SqliteDiskFaults faults(disk, store.folder());
    disk.failFrom(FileOp::Write, 1, error);
    auto db = store.start();
    try {
      openStore(*db);
      ADD_FAILURE() << "prepared a store on a disk that refuses writes";
    } catch (const DatabaseOpenException& e) {
      EXPECT_TRUE(e.isDiskFailure()) << e.what();
      EXPECT_EQ(e.location(), store.path());
      const std::optional<QString> said = tovrin::localizeStorageFailure(false, std::current_exception());
      ASSERT_TRUE(said.has_value()) << e.what();
      EXPECT_TRUE(said->contains(QString::fromUtf8(kDatabaseFileName))) << said->toStdString();
    }
  }
}

// A store closed cleanly (no side files left), then the disk turns read-only: the next start reads
// what was stored; a write fails as the disk's failure, naming the file; the file stays as it
// was; and a start on the disk writable again finds the old value and can write.
TEST(DatabaseOnARefusingDisk, AStoreOnADiskTurnedReadOnlyIsReadAndNeverWritten) {
  StoreFixture store;
  FaultyFileSystem disk;
  SqliteDiskFaults faults(disk, store.folder());
  {
    auto db = store.start();
    setRules(*db, QStringLiteral("[\"kept\"]"));
  }
  ASSERT_FALSE(QFile::exists(store.path() + QStringLiteral("-wal")));
  const QByteArray before = digest(store.path());

  disk.failFrom(FileOp::Write, 1, EROFS);
  {
    auto db = store.start();
    EXPECT_EQ(rules(*db), QStringLiteral("[\"kept\"]"));
    try {
      setRules(*db, QStringLiteral("[\"lost\"]"));
      ADD_FAILURE() << "a write went through on a read-only disk";
    } catch (const SqlException& e) {
      EXPECT_TRUE(e.isDiskFailure()) << e.what();
      EXPECT_EQ(e.location(), store.path());
    }
    EXPECT_EQ(rules(*db), QStringLiteral("[\"kept\"]"));
  }
  EXPECT_EQ(digest(store.path()), before) << "the read-only start changed the stored file";

  disk.clearFaults();
  auto db = store.start();
  EXPECT_EQ(rules(*db), QStringLiteral("[\"kept\"]"));
  setRules(*db, QStringLiteral("[\"after\"]"));
  EXPECT_EQ(rules(*db), QStringLiteral("[\"after\"]"));
}
