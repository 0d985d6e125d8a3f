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

}  // namespace

FileStatus FileStatus::failure(QString error) {
  FileStatus status;
  status.error_ = error.isEmpty() ? QStringLiteral("failed") : std::move(error);
  return status;
}

FileStatus FileStatus::fromErrno(const QString& step) {
  const int code = errno;
  return failure(step + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
}

AtomicFileWriter::AtomicFileWriter(Decorator decorate) : decorate_(std::move(decorate)) {}

FileStatus AtomicFileWriter::write(const QString& path, QByteArrayView data, mode_t mode) const {
  // A name of its own for every write: two writers of one file never share a temporary file,
  // so neither can truncate or rename the other's half-written data.
  QByteArray temp = encoded(path + QStringLiteral(".tmp-XXXXXX"));
  const int fd = retrying([&] { return ::mkostemp(temp.data(), O_CLOEXEC); });
  if (fd < 0) {
    return FileStatus::fromErrno(QStringLiteral("open temporary file"));
  }
  std::unique_ptr<OutputFile> file = std::make_unique<PosixOutputFile>(fd);
  if (decorate_) {
    file = decorate_(std::move(file));
  }
  FileStatus status = ::fchmod(fd, mode) == 0 ? FileStatus::success()
                                              : FileStatus::fromErrno(QStringLiteral("chmod"));
  if (status) status = file->write(data);
  if (status) status = file->sync();
  if (status) status = file->close();
  if (status && ::rename(temp.constData(), encoded(path).constData()) != 0) {
    status = FileStatus::fromErrno(QStringLiteral("rename"));
  }
  if (!status) {
    file.reset();
    ::unlink(temp.constData());
    return status;
  }
  return syncDir(parentDir(path));
}

QStringList atomicLeftovers(const QString& path) {
  const QFileInfo target(path);
  const QString prefix = target.fileName() + QStringLiteral(".tmp-");
  QStringList found;
  const QDir dir(parentDir(path));
  for (const QString& name : dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System)) {
    found.append(dir.filePath(name));
  }
  return found;
}

FileStatus removeAtomicLeftovers(const QString& path) {
  // The single fixed name that earlier versions used is a leftover too.
  FileStatus status = removeFile(path + QStringLiteral(".tmp"));
  for (const QString& leftover : atomicLeftovers(path)) {
    if (status) status = removeFile(leftover);
  }
  return status;
}

FileRead readWholeFile(const QString& path, qint64 maxSize) {
  FileRead result;
  const int fd = retrying([&] { return ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) {
      result.state = FileRead::State::Missing;
      return result;
    }
    result.state = FileRead::State::Failed;
    result.error = FileStatus::fromErrno(QStringLiteral("open")).error();
    return result;
  }
  auto fail = [&](const QString& step) {
    result.state = FileRead::State::Failed;
    result.error = FileStatus::fromErrno(step).error();
    result.data.clear();
    ::close(fd);
    return result;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(QStringLiteral("stat"));
  }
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

FileStatus makePrivateDirs(const QString& path) {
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
  if (::mkdir(encoded(clean).constData(), 0700) != 0 && errno != EEXIST) {
    return FileStatus::fromErrno(QStringLiteral("make folder"));
  }
  return FileStatus::success();
}

FileStatus removeFile(const QString& path) {
  if (::unlink(encoded(path).constData()) != 0) {
    if (errno == ENOENT) {
      return FileStatus::success();
    }
    return FileStatus::fromErrno(QStringLiteral("remove"));
  }
  return syncDir(parentDir(path));
}

QString setAsideCorruptFile(const QString& path, FileStatus& status) {
  const QString base = path + QStringLiteral(".corrupt-") +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  const QByteArray from = encoded(path);
  for (int attempt = 1; attempt < 100; ++attempt) {
    const QString target = attempt == 1 ? base : base + u'-' + QString::number(attempt);
    // Never replace an earlier set-aside copy.
    if (::link(from.constData(), encoded(target).constData()) == 0) {
      if (::unlink(from.constData()) != 0) {
        status = FileStatus::fromErrno(QStringLiteral("set aside"));
        return {};
      }
      status = syncDir(parentDir(path));
      return status ? target : QString();
    }
    if (errno != EEXIST) {
      status = FileStatus::fromErrno(QStringLiteral("set aside"));
      return {};
    }
  }
  status = FileStatus::failure(QStringLiteral("set aside: too many earlier copies"));
  return {};
}

FileStatus syncDir(const QString& dir) {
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

}  // namespace tovrin::platform
