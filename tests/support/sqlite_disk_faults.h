#pragma once

// The database's files on a test's faulty disk. SQLite writes through its own file layer, not
// through platform::FileSystem, so a disk a test made full or read-only would not reach it: while
// one of these lives, SQLite's default file layer is wrapped so that the files under `folder`
// follow the disk's lasting faults (failFrom, in scope) as a real full or read-only disk does:
//   - writes fail with SQLITE_FULL (ENOSPC), SQLITE_READONLY (EROFS) or SQLITE_IOERR_WRITE;
//   - truncates with SQLITE_IOERR_TRUNCATE, syncs (the disk's Sync faults) with SQLITE_IOERR_FSYNC,
//     deletes (Delete faults) with SQLITE_IOERR_DELETE;
//   - a side file (journal, write-ahead log) not there yet cannot be made on a disk that is not
//     merely full (SQLITE_CANTOPEN); a full one still has room for an empty file.
// The disk's one-step faults and its counts are left alone; its observer (a sweep's) sees each
// transaction's first write to a file as a Write step on that file and may fail it as a disk
// that just filled up would (the transaction rolls back). One at a time.

#include "platform/fake_file_system.h"

#include <QString>

namespace tovrin::testsupport {

class SqliteDiskFaults {
 public:
  SqliteDiskFaults(platform::FaultyFileSystem& disk, const QString& folder);
  ~SqliteDiskFaults();
  SqliteDiskFaults(const SqliteDiskFaults&) = delete;
  SqliteDiskFaults& operator=(const SqliteDiskFaults&) = delete;
};

}  // namespace tovrin::testsupport
