#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>

#include "platform/files.h"

namespace tovrin::platform {

// The kinds of steps FaultyFileSystem counts and fails.
enum class FileOp {
  Read,    // reading a file
  Write,   // creating a folder or a temporary file, writing bytes to it
  Sync,    // flushing a file or a folder to disk
  Rename,  // putting a file in another's place, setting a damaged one aside
  Delete,  // unlinking a file
};

// Files for tests: passes every step to another FileSystem (the system's by default), counts
// the steps of each kind, and fails the chosen ones with a system error as a full, read-only
// or broken disk would (ENOSPC, EACCES, EIO, ...). A failed write puts the first half of its
// bytes on disk before it fails, as a disk that filled up part way does.
//
// A sweep runs a road once to count its steps, then again once per step with that step
// failing: on a fresh world, failNth(kind, n, error) for n = 1 .. count(kind). Thread-safe: the stores write from
// the GUI thread and from workers.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner = systemFileSystem());

  // Fails the n-th step of `op` from now (1: the next one) with the system error `error`;
  // one fault per kind, a new one replaces the old.
  void failNth(FileOp op, int n, int error);
  // Fails every step of `op` from the n-th from now on: a disk that stays full.
  void failFrom(FileOp op, int n, int error);
  // Only steps on paths for which `inScope` holds are counted and failed; empty: all.
  void setScope(std::function<bool(const QString& path)> inScope);
  // Sees every step first, in scope or not, on the thread that takes it: gives the system error
  // to fail the step with (counted as injected), or 0 to let the counts and faults above decide.
  void setObserver(std::function<int(FileOp op, const QString& path)> observer);
  void clearFaults();
  void resetCounts();

  int count(FileOp op) const;
  // Every step since the file system was made, of every kind; resetCounts leaves it.
  int totalSteps() const;
  // How many failures were injected so far.
  int injected() const;

  FileRead read(const QString& path, qint64 maxSize) override;
  std::unique_ptr<OutputFile> createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                              FileStatus& status) override;
  FileStatus rename(const QString& from, const QString& to) override;
  FileStatus renameNoReplace(const QString& from, const QString& to) override;
  FileStatus remove(const QString& path) override;
  FileStatus syncDir(const QString& dir) override;
  FileStatus makePrivateDirs(const QString& path) override;
  QStringList list(const QString& dir, const QString& prefix) override;

  // The error a step of `op` on `path` would fail with because the disk stays failing
  // (failFrom, reached, `path` in scope), or 0; counts nothing. For layers that write beside
  // this one (a database) to feel the same full or read-only disk.
  int refusing(FileOp op, const QString& path) const;

  // Counts one step of `op` on `path`; the error number to fail it with, or 0. Public for the
  // files it hands out.
  int step(FileOp op, const QString& path);

  // A step a layer beside this one takes (a database's transaction): shown to the observer
  // alone, which may fail it (counted as injected); the counts and faults above stay as they were.
  int observed(FileOp op, const QString& path);

 private:
  struct Fault {
    int from = 0;
    bool once = true;
    int error = 0;
  };

  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::function<bool(const QString&)> inScope_;
  std::function<int(FileOp, const QString&)> observer_;
  std::map<FileOp, int> counts_;
  std::map<FileOp, Fault> faults_;
  int injected_ = 0;
  int total_ = 0;
};

}  // namespace tovrin::platform
