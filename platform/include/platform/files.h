#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace tovrin::platform {

// Outcome of a file operation: ok, or a short text naming the step and the system error.
// The text never carries file contents.
class FileStatus {
 public:
  static FileStatus success() { return FileStatus(); }
  // `code`: the system error number, 0 when there is none.
  static FileStatus failure(QString error, int code = 0);
  // A failure whose text is `step` followed by the text of the current errno.
  static FileStatus fromErrno(const QString& step);
  // The same for a given error number.
  static FileStatus fromCode(const QString& step, int code);

  bool ok() const { return error_.isEmpty(); }
  explicit operator bool() const { return ok(); }
  const QString& error() const { return error_; }
  // The system error number of a failure (ENOSPC, EACCES, ...); 0 when ok or unknown.
  int code() const { return code_; }

 private:
  QString error_;
  int code_ = 0;
};

struct FileRead {
  enum class State { Read, Missing, Failed };
  State state = State::Missing;
  QByteArray data;
  QString error;
  // The system error number of a failure (EACCES, EIO, EFBIG for a file over the limit).
  int code = 0;
};

// A file open for writing. The atomic writer writes only through this, so a test can wrap
// the real file in one that fails part way (see FaultyOutputFile).
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of `data` or fails.
  virtual FileStatus write(QByteArrayView data) = 0;
  // Flushes what was written to the disk.
  virtual FileStatus sync() = 0;
  virtual FileStatus close() = 0;
};

// The steps the stores take on their files, each one that the system can refuse. Every store
// reaches the disk only through this, so a test can fail any single step of any store
// (FaultyFileSystem) and the program can run over another implementation.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads a whole file; a file larger than `maxSize` bytes fails (EFBIG) rather than being
  // loaded, and so does anything that is not a regular file.
  virtual FileRead read(const QString& path, qint64 maxSize) = 0;
  // Creates a new file of its own beside `path`, named "<path>.tmp-XXXXXX", with `mode`, open
  // for writing. Gives null and the failure in `status` when it cannot.
  virtual std::unique_ptr<OutputFile> createTemporary(const QString& path, mode_t mode, QString& tempPath,
                                                      FileStatus& status) = 0;
  // Puts `from` in the place of `to` in one step.
  virtual FileStatus rename(const QString& from, const QString& to) = 0;
  // The same, but fails with EEXIST instead of replacing an existing `to`.
  virtual FileStatus renameNoReplace(const QString& from, const QString& to) = 0;
  // Unlinks a file; a missing file is success.
  virtual FileStatus remove(const QString& path) = 0;
  // Flushes a folder's entries (after a rename or an unlink) to disk.
  virtual FileStatus syncDir(const QString& dir) = 0;
  // Creates `path` and any missing parents; folders it creates are user-only (0700).
  virtual FileStatus makePrivateDirs(const QString& path) = 0;
  // Names of the files in `dir` whose names start with `prefix`; an unreadable or missing
  // folder lists nothing.
  virtual QStringList list(const QString& dir, const QString& prefix) = 0;
};

// The operating system's files.
FileSystem& systemFileSystem();

// Replaces whole files so that a crash, a kill or a failed write at any point leaves
// either the old content or the new, never a mix: the data goes to a temporary file of its
// own ("<name>.tmp-XXXXXX") beside the target, is flushed to disk, renamed over the target,
// and the folder is flushed. A failure removes the temporary file and leaves the target
// untouched. Writers in several threads or processes may replace one file at once: each
// rename is whole, the last one wins, and a reader never sees a partial or empty file.
//
// Once the rename is done the new content is what every reader gets, so a folder flush that
// fails after it does not fail the write: the caller would otherwise hold the old value while
// the file holds the new one.
class AtomicFileWriter {
 public:
  using Decorator = std::function<std::unique_ptr<OutputFile>(std::unique_ptr<OutputFile>)>;

  // Over the system's files.
  AtomicFileWriter();
  // `decorate` wraps each temporary file before it is written (tests inject faults).
  explicit AtomicFileWriter(Decorator decorate);
  explicit AtomicFileWriter(FileSystem& files, Decorator decorate = {});

  FileStatus write(const QString& path, QByteArrayView data, mode_t mode = 0600) const;
  // The files it writes to; the stores read and remove through the same.
  FileSystem& files() const { return *files_; }

 private:
  FileSystem* files_;
  Decorator decorate_;
};

// The prefix of the writer's temporary files for `path`: "<name>.tmp-".
QString atomicTemporaryPrefix(const QString& path);
// Temporary files of the writer for `path` that a crash left behind.
QStringList atomicLeftovers(const QString& path, FileSystem& files = systemFileSystem());
// Removes them, and the one fixed "<path>.tmp" of earlier versions (a writer still running for
// `path` then fails its rename).
FileStatus removeAtomicLeftovers(const QString& path, FileSystem& files = systemFileSystem());

// Reads a whole file; a file larger than `maxSize` bytes fails rather than being loaded.
FileRead readWholeFile(const QString& path, qint64 maxSize, FileSystem& files = systemFileSystem());

// Creates `path` and any missing parents; folders it creates are user-only (0700).
FileStatus makePrivateDirs(const QString& path, FileSystem& files = systemFileSystem());

// Removes a file and flushes its folder; a missing file is success.
FileStatus removeFile(const QString& path, FileSystem& files = systemFileSystem());

// The infix of set-aside copies: "<name>.corrupt-<stamp>".
inline constexpr char kCorruptInfix[] = ".corrupt-";

// Renames a damaged file out of the way to "<path>.corrupt-<UTC yyyyMMddTHHmmssZ>" (with
// "-2", "-3", ... when that exists) so it can be looked at later; gives the new path, or
// an empty text and the failure in `status`.
QString setAsideCorruptFile(const QString& path, FileStatus& status, FileSystem& files = systemFileSystem());

// Flushes a folder's entries (after a rename or an unlink) to disk.
FileStatus syncDir(const QString& dir, FileSystem& files = systemFileSystem());

}  // namespace tovrin::platform
