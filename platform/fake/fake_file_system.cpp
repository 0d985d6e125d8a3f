/*
 * Wraps another file system and makes chosen operations fail. Apart from list(), each operation
 * first asks step(), which returns 0 to let the inner call run or the error code to report in its
 * place. Files made by createTemporary() come back wrapped, so their writes and syncs advance the
 * same counters as the operations on paths. Faults are planned against those counters, and one
 * mutex guards the shared state.
 */
#include "platform/fake_file_system.h"

#include <cstring>

namespace tovrin::platform {
namespace {

FileStatus injectedFailure(const char* step, int error) {
  return FileStatus::failure(QString::fromLatin1(step) + QStringLiteral(": ") +
                                 QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(" (injected)"),
                             error);
}

// A temporary file whose writes and flushes count as steps of the file system that made it.
class CountedOutputFile final : public OutputFile {
 public:
  CountedOutputFile(std::unique_ptr<OutputFile> inner, FaultyFileSystem& owner, QString path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

  FileStatus write(QByteArrayView data) override {
    // path_ is the path given to createTemporary(), not the temporary name, so scope and observer
    // judge a write by its destination.
    if (const int error = owner_.step(FileOp::Write, path_)) {
      // A disk that fills up part way takes some of the bytes first.
      (void)inner_->write(data.first(data.size() / 2));
      return injectedFailure("write", error);
    }
    return inner_->write(data);
  }
  FileStatus sync() override {
    if (const int error = owner_.step(FileOp::Sync, path_)) return injectedFailure("fsync", error);
    return inner_->sync();
  }
  // Closing is not a step: it is neither counted nor made to fail.
  FileStatus close() override { return inner_->close(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  // A reference, so the file system must outlive the files it hands out.
  FaultyFileSystem& owner_;
  QString path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

void FaultyFileSystem::failNth(FileOp op, int n, int error) {
  std::lock_guard lock(mutex_);
  // n counts from now: after 3 counted writes, n = 2 stores 5, so the second write from here
  // fails. A new fault replaces the earlier one for the same operation.
  faults_[op] = Fault{counts_[op] + n, true, error};
}

void FaultyFileSystem::failFrom(FileOp op, int n, int error) {
  std::lock_guard lock(mutex_);
  // With once false, that step and each later one fail until the fault is cleared or replaced.
  faults_[op] = Fault{counts_[op] + n, false, error};
}

void FaultyFileSystem::setScope(std::function<bool(const QString&)> inScope) {
  std::lock_guard lock(mutex_);
  inScope_ = std::move(inScope);
}

void FaultyFileSystem::setObserver(std::function<int(FileOp, const QString&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FaultyFileSystem::resetCounts() {
  std::lock_guard lock(mutex_);
  // Faults hold absolute step numbers, so they go together with the counts they were based on.
  // total_ is kept and goes on growing.
  counts_.clear();
  faults_.clear();
  injected_ = 0;
}

int FaultyFileSystem::count(FileOp op) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(op);
  return found == counts_.end() ? 0 : found->second;
}

int FaultyFileSystem::totalSteps() const {
  std::lock_guard lock(mutex_);
  return total_;
}

int FaultyFileSystem::injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

int FaultyFileSystem::step(FileOp op, const QString& path) {
  std::lock_guard lock(mutex_);
  if (observer_) {
    // The observer runs with mutex_ held and sees paths outside the scope too. An error from it
    // returns before the counters move, so that step uses up no number.
    if (const int error = observer_(op, path)) {
      ++injected_;
      return error;
    }
  }
  if (inScope_ && !inScope_(path)) return 0;
  const int n = ++counts_[op];
  ++total_;
  const auto found = faults_.find(op);
  if (found == faults_.end()) return 0;
  const Fault& fault = found->second;
  // With from = 5, a one-time fault hits step 5 only, while a lasting one hits 5, 6 and so on.
  if (fault.once ? n != fault.from : n < fault.from) return 0;
  ++injected_;
  return fault.error;
}

// Asks the observer alone, without looking at the scope, advancing a counter or consulting planned
// faults.
int FaultyFileSystem::observed(FileOp op, const QString& path) {
  std::lock_guard lock(mutex_);
  if (!observer_) return 0;
  const int error = observer_(op, path);
  if (error != 0) ++injected_;
  return error;
}

// Tells whether the next step would meet a lasting fault, without taking that step. With 4 steps
// counted and a fault from 5, it returns the error; one-time faults give 0.
int FaultyFileSystem::refusing(FileOp op, const QString& path) const {
  std::lock_guard lock(mutex_);
  if (inScope_ && !inScope_(path)) return 0;
  const auto found = faults_.find(op);
  if (found == faults_.end() || found->second.once) return 0;
  const auto counted = counts_.find(op);
  const int next = (counted == counts_.end() ? 0 : counted->second) + 1;
  return next >= found->second.from ? found->second.error : 0;
}

FileRead FaultyFileSystem::read(const QString& path, qint64 maxSize) {
  if (const int error = step(FileOp::Read, path)) {
    FileRead failed;
    failed.state = FileRead::State::Failed;
    failed.code = error;
    failed.error = injectedFailure("read", error).error();
    return failed;
  }
  return inner_.read(path, maxSize);
}

std::unique_ptr<OutputFile> FaultyFileSystem::createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                                              FileStatus& status) {
  // Opening counts as a write: on fresh counts, failNth with n = 1 stops the open and n = 2 the
  // first write of data.
  if (const int error = step(FileOp::Write, path)) {
    status = injectedFailure("open temporary file", error);
    return nullptr;
  }
  std::unique_ptr<OutputFile> file = inner_.createTemporary(path, mode, tempPath, status);
  if (!file) return nullptr;
  return std::make_unique<CountedOutputFile>(std::move(file), *this, path);
}

FileStatus FaultyFileSystem::rename(const QString& from, const QString& to) {
  // The scope is tested on the destination here, but on the source in renameNoReplace().
  if (const int error = step(FileOp::Rename, to)) return injectedFailure("rename", error);
  return inner_.rename(from, to);
}

FileStatus FaultyFileSystem::renameNoReplace(const QString& from, const QString& to) {
  if (const int error = step(FileOp::Rename, from)) return injectedFailure("rename", error);
  return inner_.renameNoReplace(from, to);
}

FileStatus FaultyFileSystem::remove(const QString& path) {
  if (const int error = step(FileOp::Delete, path)) return injectedFailure("remove", error);
  return inner_.remove(path);
}

FileStatus FaultyFileSystem::syncDir(const QString& dir) {
  // Folder and file syncs share one counter, so a file sync followed by its folder's sync makes
  // two steps.
  if (const int error = step(FileOp::Sync, dir)) return injectedFailure("fsync folder", error);
  return inner_.syncDir(dir);
}

FileStatus FaultyFileSystem::makePrivateDirs(const QString& path) {
  // One write step for the whole call, however many folders the path needs.
  if (const int error = step(FileOp::Write, path)) return injectedFailure("make folder", error);
  return inner_.makePrivateDirs(path);
}

QStringList FaultyFileSystem::list(const QString& dir, const QString& prefix) { return inner_.list(dir, prefix); }

}  // namespace tovrin::platform
