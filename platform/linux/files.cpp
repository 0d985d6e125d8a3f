/*
 * Wraps POSIX file calls behind an interface and builds the replacement of whole files on top of
 * it, so that a reader finds either the old content or the new. AtomicFileWriter writes a
 * temporary file beside the target, flushes and closes it, renames it over the target and then
 * flushes the folder; the result rests on that order. Outcomes travel as FileStatus or FileRead
 * values, whose message and code often come from errno and so must be built before another call
 * can overwrite it.
 */
#include "platform/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin::platform {
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString parentDir(const QString& path) {
  const QString dir = QFileInfo(path).path();
  return dir.isEmpty() ? QStringLiteral(".") : dir;
}

// Retries a call interrupted by a signal.
template <typename F>
auto retrying(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Owns the descriptor: it is closed once, by close() or, if that was not called, by the
// destructor, which has no way to report an error.
class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  FileStatus write(QByteArrayView data) override {
    const char* next = data.data();
    qsizetype left = data.size();
    // One call may take fewer bytes than asked: if 4 of 10 are written, the next round sends the
    // remaining 6 from offset 4.
    while (left > 0) {
      const ssize_t n = retrying([&] { return ::write(fd_, next, static_cast<size_t>(left)); });
      if (n < 0) {
        return FileStatus::fromErrno(QStringLiteral("write"));
      }
      next += n;
      left -= n;
    }
    return FileStatus::success();
  }

  FileStatus sync() override {
    if (::fsync(fd_) != 0) {
      return FileStatus::fromErrno(QStringLiteral("fsync"));
    }
    return FileStatus::success();
  }

  FileStatus close() override {
    const int fd = fd_;
    // Cleared before the call, so the destructor can't close the same number again after another
    // thread has been given it for a new file.
    fd_ = -1;
    // No retry on EINTR: the descriptor is released either way on Linux.
    if (::close(fd) != 0) {
      return FileStatus::fromErrno(QStringLiteral("close"));
    }
    return FileStatus::success();
  }

 private:
  int fd_;
};

// The operating system's files, over POSIX calls.
class SystemFileSystem final : public FileSystem {
 public:
  FileRead read(const QString& path, qint64 maxSize) override;
  std::unique_ptr<OutputFile> createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                              FileStatus& status) override;
  FileStatus rename(const QString& from, const QString& to) override;
  FileStatus renameNoReplace(const QString& from, const QString& to) override;
  FileStatus remove(const QString& path) override;
  FileStatus syncDir(const QString& dir) override;
  FileStatus makePrivateDirs(const QString& path) override;
  QStringList list(const QString& dir, const QString& prefix) override;
};

FileRead SystemFileSystem::read(const QString& path, qint64 maxSize) {
  FileRead result;
  const int fd = retrying([&] { return ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) {
      result.state = FileRead::State::Missing;
      return result;
    }
    result.state = FileRead::State::Failed;
    result.code = errno;
    result.error = FileStatus::fromErrno(QStringLiteral("open")).error();
    return result;
  }
  auto fail = [&](const QString& step) {
    result.state = FileRead::State::Failed;
    result.code = errno;
    result.error = FileStatus::fromErrno(step).error();
    result.data.clear();
    ::close(fd);
    return result;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(QStringLiteral("stat"));
  }
  // Opening a folder read-only succeeds, so this check is what stops it. No system call failed
  // here, so errno is set by hand for fail() to pick up.
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return fail(QStringLiteral("not a regular file"));
  }
  if (info.st_size > maxSize) {
    errno = EFBIG;
    return fail(QStringLiteral("file too large"));
  }
  result.data.reserve(static_cast<qsizetype>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = retrying([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      return fail(QStringLiteral("read"));
    }
    if (n == 0) {
      break;
    }
    // Checked again while reading, because the file can grow after fstat, and some files report a
    // size of 0 yet have content.
    if (result.data.size() + n > maxSize) {
      errno = EFBIG;
      return fail(QStringLiteral("file too large"));
    }
    result.data.append(buffer, n);
  }
  ::close(fd);
  result.state = FileRead::State::Read;
  return result;
}

std::unique_ptr<OutputFile> SystemFileSystem::createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                                              FileStatus& status) {
  // mkostemp overwrites the six X characters in this buffer, so the final name is decoded from it
  // only afterwards. The file shares the target's folder because rename can't cross file systems.
  QByteArray temp = encoded(atomicTemporaryPrefix(path) + QStringLiteral("XXXXXX"));
  // A name of its own for every write: two writers of one file never share a temporary file,
  // so neither can truncate or rename the other's half-written data.
  const int fd = retrying([&] { return ::mkostemp(temp.data(), O_CLOEXEC); });
  if (fd < 0) {
    status = FileStatus::fromErrno(QStringLiteral("open temporary file"));
    return nullptr;
  }
  tempPath = QFile::decodeName(temp);
  // mkostemp makes the file for the owner alone; fchmod sets the exact mode, which the umask does
  // not reduce, before any data is written.
  if (::fchmod(fd, mode) != 0) {
    status = FileStatus::fromErrno(QStringLiteral("chmod"));
    ::close(fd);
    ::unlink(temp.constData());
    return nullptr;
  }
  status = FileStatus::success();
  return std::make_unique<PosixOutputFile>(fd);
}

FileStatus SystemFileSystem::rename(const QString& from, const QString& to) {
  if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) {
    return FileStatus::fromErrno(QStringLiteral("rename"));
  }
  return FileStatus::success();
}

FileStatus SystemFileSystem::renameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = encoded(from);
  const QByteArray target = encoded(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
    return FileStatus::success();
  }
  // These two codes are taken to mean that the flag isn't supported and lead to the fallback.
  // EEXIST must reach the caller, as setAsideCorruptFile() tries its next name on it.
  if (errno != EINVAL && errno != ENOSYS) {
    return FileStatus::fromErrno(QStringLiteral("rename"));
  }
  // A file system without the flag: a hard link never replaces either.
  if (::link(source.constData(), target.constData()) != 0) {
    return FileStatus::fromErrno(QStringLiteral("rename"));
  }
  if (::unlink(source.constData()) != 0) {
    return FileStatus::fromErrno(QStringLiteral("rename"));
  }
  return FileStatus::success();
}

FileStatus SystemFileSystem::remove(const QString& path) {
  // An absent file counts as removed, so repeated clean-up succeeds.
  if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT) {
    return FileStatus::fromErrno(QStringLiteral("remove"));
  }
  return FileStatus::success();
}

FileStatus SystemFileSystem::syncDir(const QString& dir) {
  const int fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return FileStatus::fromErrno(QStringLiteral("open folder"));
  }
  // Some file systems cannot flush a folder (EINVAL); their renames are durable anyway.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const FileStatus status = ok ? FileStatus::success() : FileStatus::fromErrno(QStringLiteral("fsync folder"));
  ::close(fd);
  return status;
}

// Climbs by recursion to the nearest existing folder, then creates the missing ones on the way
// back: with only "/a" present, "/a/b/c" makes "/a/b" and then "/a/b/c". New folders get 0700; the
// mode of existing ones is left alone.
FileStatus SystemFileSystem::makePrivateDirs(const QString& path) {
  const QString clean = QFileInfo(path).absoluteFilePath();
  struct stat info {};
  if (::stat(encoded(clean).constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return FileStatus::success();
    }
    errno = ENOTDIR;
    return FileStatus::fromErrno(QStringLiteral("make folder"));
  }
  const QString parent = QFileInfo(clean).path();
  if (parent != clean) {
    if (FileStatus status = makePrivateDirs(parent); !status) {
      return status;
    }
  }
  // EEXIST means that the name has appeared since stat() looked, for example through another
  // process, and is taken as success.
  if (::mkdir(encoded(clean).constData(), 0700) != 0 && errno != EEXIST) {
    return FileStatus::fromErrno(QStringLiteral("make folder"));
  }
  return FileStatus::success();
}

// Gives bare names, not paths. The prefix is compared literally instead of being passed to QDir as
// a filter, where characters such as * or [ would act as wildcards.
QStringList SystemFileSystem::list(const QString& dir, const QString& prefix) {
  QStringList names;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (name.startsWith(prefix)) names.append(name);
  }
  return names;
}

}  // namespace

FileStatus FileStatus::failure(QString error, int code) {
  FileStatus status;
  status.error_ = error.isEmpty() ? QStringLiteral("failed") : std::move(error);
  status.code_ = code;
  return status;
}

FileStatus FileStatus::fromErrno(const QString& step) { return fromCode(step, errno); }

FileStatus FileStatus::fromCode(const QString& step, int code) {
  return failure(step + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)), code);
}

FileSystem& systemFileSystem() {
  static SystemFileSystem files;
  return files;
}

AtomicFileWriter::AtomicFileWriter() : files_(&systemFileSystem()) {}

AtomicFileWriter::AtomicFileWriter(Decorator decorate)
    : files_(&systemFileSystem()), decorate_(std::move(decorate)) {}

// Only the address is kept: the file system must outlive the writer.
AtomicFileWriter::AtomicFileWriter(FileSystem& files, Decorator decorate)
    : files_(&files), decorate_(std::move(decorate)) {}

FileStatus AtomicFileWriter::write(const QString& path, QByteArrayView data, mode_t mode) const {
  QString temp;
  FileStatus status;
  std::unique_ptr<OutputFile> file = files_->createTemporary(path, mode, temp, status);
  if (!file) {
    return status;
  }
  // The decorator takes ownership and must hand back a usable object, since the write below calls
  // it without a check.
  if (decorate_) {
    file = decorate_(std::move(file));
  }
  status = file->write(data);
  // Without a flush before the rename, a crash could leave the target's name on a file whose data
  // never reached the disk. Each step runs only if the one before it succeeded, so a failure up to
  // the rename leaves the old file in place.
  if (status) status = file->sync();
  if (status) status = file->close();
  if (status) status = files_->rename(temp, path);
  if (!status) {
    // Destroying the object closes a descriptor that a failed write or sync left open, before its
    // name is removed.
    file.reset();
    (void)files_->remove(temp);
    return status;
  }
  // The rename is done: every reader now gets the new content, durable or not.
  (void)files_->syncDir(parentDir(path));
  return FileStatus::success();
}

QString atomicTemporaryPrefix(const QString& path) { return path + QStringLiteral(".tmp-"); }

QStringList atomicLeftovers(const QString& path, FileSystem& files) {
  // For "/d/a.json" the prefix is "a.json.tmp-", 11 characters long, so only names of 17
  // characters are taken below.
  const QString prefix = QFileInfo(atomicTemporaryPrefix(path)).fileName();
  const QDir dir(parentDir(path));
  QStringList found;
  for (const QString& name : files.list(dir.path(), prefix)) {
    // Exactly the writer's six random characters after the prefix.
    if (name.size() == prefix.size() + 6) found.append(dir.filePath(name));
  }
  return found;
}

// Must not run while a writer of the same path is at work: its live temporary fits the pattern
// too, and once that is removed the writer's rename fails.
FileStatus removeAtomicLeftovers(const QString& path, FileSystem& files) {
  FileStatus status = removeFile(path + QStringLiteral(".tmp"), files);
  for (const QString& leftover : atomicLeftovers(path, files)) {
    if (status) status = removeFile(leftover, files);
  }
  return status;
}

FileRead readWholeFile(const QString& path, qint64 maxSize, FileSystem& files) { return files.read(path, maxSize); }

FileStatus makePrivateDirs(const QString& path, FileSystem& files) { return files.makePrivateDirs(path); }

FileStatus removeFile(const QString& path, FileSystem& files) {
  FileStatus status = files.remove(path);
  if (!status) {
    return status;
  }
  // The file is gone for every reader; a folder that cannot be flushed changes nothing now.
  (void)files.syncDir(parentDir(path));
  return status;
}

QString setAsideCorruptFile(const QString& path, FileStatus& status, FileSystem& files) {
  const QString base = path + QLatin1String(kCorruptInfix) +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  // The time stamp is only exact to the second, so copies made within one second need a number:
  // the plain name comes first, then -2 up to -99.
  for (int attempt = 1; attempt < 100; ++attempt) {
    const QString target = attempt == 1 ? base : base + u'-' + QString::number(attempt);
    // Never replace an earlier set-aside copy.
    status = files.renameNoReplace(path, target);
    if (status) {
      (void)files.syncDir(parentDir(path));
      return target;
    }
    if (status.code() != EEXIST) {
      status = FileStatus::failure(QStringLiteral("set aside: ") + status.error(), status.code());
      return {};
    }
  }
  status = FileStatus::failure(QStringLiteral("set aside: too many earlier copies"));
  return {};
}

FileStatus syncDir(const QString& dir, FileSystem& files) { return files.syncDir(dir); }

}  // namespace tovrin::platform
