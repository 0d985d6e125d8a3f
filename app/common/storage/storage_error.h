#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovrin {

// A store that could not do what it was asked. The message names the store and the step,
// never a stored value. `location` is the file (or folder) the store could not use, when there
// is one, so that the user can be told where.
class StorageException : public std::runtime_error {
 public:
  enum class Code {
    WriteFailed,     // the change did not reach the disk; the store still holds the old value
    ReadFailed,      // the file exists but cannot be read; nothing on disk was touched
    WrongType,       // the stored value is not of the type asked for
    InvalidValue,    // the value cannot be stored (a double that is not finite)
    KeyUnavailable,  // the credential store's key could be neither read nor made
  };

  StorageException(Code code, const QString& message, QString location = {})
      : std::runtime_error(message.toStdString()), code_(code), location_(std::move(location)) {}
  Code code() const { return code_; }
  const QString& location() const { return location_; }
  // The disk refused: full, read-only, failing or out of reach (as opposed to a value that is
  // not what was asked for).
  bool isDiskFailure() const {
    return code_ == Code::WriteFailed || code_ == Code::ReadFailed || code_ == Code::KeyUnavailable;
  }

 private:
  Code code_;
  QString location_;
};

// A store file that could not be used at load. Usually a damaged file, set aside (renamed,
// kept for a look later) and replaced by an empty store. When the file could not be read, or
// was damaged and could not be moved, it stays where it is, untouched, and the store runs on
// its defaults in memory for the rest of the run (`keptInMemory`).
struct StorageProblem {
  QString file;
  QString setAsidePath;  // empty when the file stayed where it was
  QString reason;        // what was wrong with it; never its content
  bool keptInMemory = false;
  // The system error that stopped the read or the move (EACCES, EIO, ...); 0 when none.
  int systemError = 0;
};

// Where stores tell about damaged files (the logger, at start-up wiring).
using StorageProblemReporter = std::function<void(const StorageProblem&)>;

}  // namespace tovrin
