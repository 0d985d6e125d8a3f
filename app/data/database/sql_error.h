#pragma once

#include <QString>
#include <stdexcept>
#include <utility>

namespace tovrin::db {

// A failure of the SQL layer. `code` is SQLite's extended result code (0 when the failure was
// found before SQLite ran, e.g. a missing required column). The message never holds bound values.
// `location` is the database file, when the failure is the disk's.
class SqlException : public std::runtime_error {
 public:
  SqlException(int code, const QString& message, QString location = {})
      : std::runtime_error(message.toStdString()), code_(code), location_(std::move(location)) {}
  int code() const { return code_; }
  const QString& location() const { return location_; }
  // SQLITE_CONSTRAINT and its extended codes.
  bool isConstraintViolation() const { return (code_ & 0xff) == 19; }
  // The disk refused the database: no permission (SQLITE_PERM), read-only (SQLITE_READONLY), an
  // I/O error (SQLITE_IOERR), full (SQLITE_FULL) or the file out of reach (SQLITE_CANTOPEN).
  bool isDiskFailure() const {
    switch (code_ & 0xff) {
      case 3:
      case 8:
      case 10:
      case 13:
      case 14:
        return true;
      default:
        return false;
    }
  }

 private:
  int code_;
  QString location_;
};

// The store could not be opened, created or upgraded; every statement of this run fails with it.
class DatabaseOpenException : public SqlException {
 public:
  using SqlException::SqlException;
};

// A row or element that should exist does not ("no element"), as the data sources report it.
class StateException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tovrin::db
