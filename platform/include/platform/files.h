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
  static FileStatus failure(QString error);
  // A failure whose text is `step` followed by the text of the current errno.
  static FileStatus fromErrno(const QString& step);

  bool ok() const { return error_.isEmpty(); }
  explicit operator bool() const { return ok(); }
  const QString& error() const { return error_; }

 private:
  QString error_;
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

// Replaces whole files so that a crash, a kill or a failed write at any point leaves
// either the old content or the new, never a mix: the data goes to a temporary file of its
// own ("<name>.tmp-XXXXXX") beside the target, is flushed to disk, renamed over the target,
// and the folder is flushed. A failure removes the temporary file and leaves the target
// untouched. Writers in several threads or processes may replace one file at once: each
// rename is whole, the last one wins, and a reader never sees a partial or empty file.
class AtomicFileWriter {
 public:
  using Decorator = std::function<std::unique_ptr<OutputFile>(std::unique_ptr<OutputFile>)>;

  AtomicFileWriter() = default;
  // `decorate` wraps each temporary file before it is written (tests inject faults).
  explicit AtomicFileWriter(Decorator decorate);

  FileStatus write(const QString& path, QByteArrayView data, mode_t mode = 0600) const;

 private:
  Decorator decorate_;
};

// Temporary files of the writer for `path` that a crash left behind.
QStringList atomicLeftovers(const QString& path);
// Removes them (a writer still running for `path` then fails its rename).
FileStatus removeAtomicLeftovers(const QString& path);

struct FileRead {
  enum class State { Read, Missing, Failed };
  State state = State::Missing;
  QByteArray data;
  QString error;
};

// Reads a whole file; a file larger than `maxSize` bytes fails rather than being loaded.
FileRead readWholeFile(const QString& path, qint64 maxSize);

// Creates `path` and any missing parents; folders it creates are user-only (0700).
FileStatus makePrivateDirs(const QString& path);

// Removes a file and flushes its folder; a missing file is success.
FileStatus removeFile(const QString& path);

// Renames a damaged file out of the way to "<path>.corrupt-<UTC yyyyMMddTHHmmssZ>" (with
// "-2", "-3", ... when that exists) so it can be looked at later; gives the new path, or
// an empty text and the failure in `status`.
QString setAsideCorruptFile(const QString& path, FileStatus& status);

// Flushes a folder's entries (after a rename or an unlink) to disk.
FileStatus syncDir(const QString& dir);

}  // namespace tovrin::platform
