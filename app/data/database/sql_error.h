#pragma once

#include <QString>
#include <stdexcept>

namespace tovrin::db {

// A failure of the SQL layer. `code` is SQLite's extended result code (0 when the failure was
// found before SQLite ran, e.g. a missing required column). The message never holds bound values.
class SqlException : public std::runtime_error {
 public:
  SqlException(int code, const QString& message) : std::runtime_error(message.toStdString()), code_(code) {}
  int code() const { return code_; }
  // SQLITE_CONSTRAINT and its extended codes.
  bool isConstraintViolation() const { return (code_ & 0xff) == 19; }

 private:
  int code_;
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
