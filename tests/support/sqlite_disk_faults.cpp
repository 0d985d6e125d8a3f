#include "support/sqlite_disk_faults.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovrin::testsupport {
namespace {

constexpr const char* kVfsName = "tovrin-test-disk";

// The disk and folder the wrapped layer follows; none once the owner is gone (a connection
// opened meanwhile then writes straight through).
struct Followed {
  std::mutex mutex;
  platform::FaultyFileSystem* disk = nullptr;
  QStringList folders;  // as given and with its links resolved, each with a trailing '/'
};

Followed& followed() {
  static Followed state;
  return state;
}

// `ask(disk, file)` for a file under the followed folder, while the disk is followed; else 0.
template <class Ask>
int askDisk(const char* path, Ask ask) {
  if (path == nullptr) return 0;
  Followed& state = followed();
  std::lock_guard lock(state.mutex);
  if (state.disk == nullptr) return 0;
  const QString file = QString::fromUtf8(path);
  const bool inside =
      std::any_of(state.folders.begin(), state.folders.end(), [&](const QString& folder) { return file.startsWith(folder); });
  return inside ? ask(*state.disk, file) : 0;
}

int refusing(platform::FileOp op, const char* path) {
  return askDisk(path, [op](platform::FaultyFileSystem& disk, const QString& file) { return disk.refusing(op, file); });
}

// One step of a transaction on `path`, for the disk's observer (a sweep) to see and maybe fail.
int observed(platform::FileOp op, const char* path) {
  return askDisk(path, [op](platform::FaultyFileSystem& disk, const QString& file) { return disk.observed(op, file); });
}

// What SQLite's own file layer answers when a write meets `error`.
int writeFailure(int error) {
  switch (error) {
    case ENOSPC: return SQLITE_FULL;
    case EROFS: return SQLITE_READONLY;
    default: return SQLITE_IOERR_WRITE;
  }
}

// A file of the wrapped layer: the inner layer's file follows it in the same allocation.
struct File {
  sqlite3_file base;
  const char* path;  // SQLite keeps the name alive while the file is open
  // Written to since its last sync: a transaction's first write is the step the observer sees
  // (the database syncs at each commit), not every page it writes.
  bool writing;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* fileOf(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return fileOf(file)->real(); }

int fileClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int fileRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), out, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* file = fileOf(f);
  if (!std::exchange(file->writing, true)) {
    if (const int error = observed(platform::FileOp::Write, file->path)) {
      // Rolled back: the next try is a transaction of its own.
      file->writing = false;
      return writeFailure(error);
    }
  }
  if (const int error = refusing(platform::FileOp::Write, file->path)) return writeFailure(error);
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (refusing(platform::FileOp::Write, fileOf(f)->path) != 0) return SQLITE_IOERR_TRUNCATE;
  return real(f)->pMethods->xTruncate(real(f), size);
}
int fileSync(sqlite3_file* f, int flags) {
  fileOf(f)->writing = false;
  if (refusing(platform::FileOp::Sync, fileOf(f)->path) != 0) return SQLITE_IOERR_FSYNC;
  return real(f)->pMethods->xSync(real(f), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int fileLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int fileCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int fileSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fileDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int fileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int fileShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int fileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

// Up to the version the inner layer's files have; SQLite asks no more of a file than that.
sqlite3_io_methods methodsFor(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = fileClose;
  methods.xRead = fileRead;
  methods.xWrite = fileWrite;
  methods.xTruncate = fileTruncate;
  methods.xSync = fileSync;
  methods.xFileSize = fileSize;
  methods.xLock = fileLock;
  methods.xUnlock = fileUnlock;
  methods.xCheckReservedLock = fileCheckReservedLock;
  methods.xFileControl = fileControl;
  methods.xSectorSize = fileSectorSize;
  methods.xDeviceCharacteristics = fileDeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = fileShmMap;
    methods.xShmLock = fileShmLock;
    methods.xShmBarrier = fileShmBarrier;
    methods.xShmUnmap = fileShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = fileFetch;
    methods.xUnfetch = fileUnfetch;
  }
  return methods;
}

const sqlite3_io_methods* methodsOf(int version) {
  static const sqlite3_io_methods v1 = methodsFor(1);
  static const sqlite3_io_methods v2 = methodsFor(2);
  static const sqlite3_io_methods v3 = methodsFor(3);
  return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

int openFile(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* outFlags) {
  File* file = fileOf(out);
  file->base.pMethods = nullptr;
  file->path = name;
  file->writing = false;
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  // A full disk still has room for an empty file; one that is read-only or broken has not.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && (flags & SQLITE_OPEN_MAIN_DB) == 0) {
    const int error = refusing(platform::FileOp::Write, name);
    int exists = 0;
    if (error != 0 && error != ENOSPC && below->xAccess(below, name, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
        exists == 0) {
      return SQLITE_CANTOPEN;
    }
  }
  const int rc = below->xOpen(below, name, file->real(), flags, outFlags);
  if (file->real()->pMethods != nullptr) file->base.pMethods = methodsOf(file->real()->pMethods->iVersion);
  return rc;
}

int deleteFile(sqlite3_vfs* vfs, const char* name, int syncDir) {
  if (refusing(platform::FileOp::Delete, name) != 0) return SQLITE_IOERR_DELETE;
  sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return below->xDelete(below, name, syncDir);
}

// The default layer, copied with its own calls, except that files open through the wrapper.
sqlite3_vfs& wrapper() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) throw std::runtime_error("SQLite has no default file layer");
    sqlite3_vfs made = *below;
    made.zName = kVfsName;
    made.pNext = nullptr;
    made.pAppData = below;
    made.szOsFile = static_cast<int>(sizeof(File)) + below->szOsFile;
    made.xOpen = openFile;
    made.xDelete = deleteFile;
    return made;
  }();
  return vfs;
}

}  // namespace

SqliteDiskFaults::SqliteDiskFaults(platform::FaultyFileSystem& disk, const QString& folder) {
  Followed& state = followed();
  {
    std::lock_guard lock(state.mutex);
    if (state.disk != nullptr) throw std::logic_error("one SqliteDiskFaults at a time");
    state.disk = &disk;
    state.folders = {QDir::cleanPath(folder) + u'/', QFileInfo(folder).canonicalFilePath() + u'/'};
  }
  sqlite3_vfs_register(&wrapper(), 1);
}

SqliteDiskFaults::~SqliteDiskFaults() {
  sqlite3_vfs_unregister(&wrapper());
  Followed& state = followed();
  std::lock_guard lock(state.mutex);
  state.disk = nullptr;
}

}  // namespace tovrin::testsupport
