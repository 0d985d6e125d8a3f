/*
 * Reads result rows by column name and converts their cells to C++ types. A lookup goes through
 * the name index that the rows of one result share, then into the row's own values. The optional
 * readers do the conversion and turn NULL into nullopt; the plain ones call them and throw on
 * NULL. Both throw an SqlException for a missing column.
 */
#include "data/database/sql_value.h"

#include "data/database/sql_error.h"

namespace tovrin::db {

ResultColumns::ResultColumns(std::vector<QString> columnNames) : names(std::move(columnNames)) {
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    // For a join yielding id, name, id the index maps id to 0 and name to 1; the second id is
    // reachable only by position.
    if (!index.contains(names[i])) index.insert(names[i], i);
  }
}

const SqlValue* SqlRow::find(const QString& column) const {
  auto it = columns_->index.constFind(column);
  return it == columns_->index.cend() ? nullptr : &values_[*it];
}

const SqlValue& SqlRow::require(const QString& column) const {
  const SqlValue* v = find(column);
  if (!v) throw SqlException(0, QStringLiteral("No column %1 in the result").arg(column));
  return *v;
}

std::optional<std::int64_t> SqlRow::optionalInteger(const QString& column) const {
  const SqlValue& v = require(column);
  if (isNull(v)) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // Truncates toward zero: 2.9 reads as 2.
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  throw SqlException(0, QStringLiteral("Column %1 does not hold an integer").arg(column));
}

std::int64_t SqlRow::integer(const QString& column) const {
  auto v = optionalInteger(column);
  if (!v) throw SqlException(0, QStringLiteral("Column %1 is null").arg(column));
  return *v;
}

// Each storage type has a text form here, a blob being decoded as UTF-8, so only a missing column
// raises an SqlException.
std::optional<QString> SqlRow::optionalText(const QString& column) const {
  const SqlValue& v = require(column);
  if (isNull(v)) return std::nullopt;
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return QString::number(*i);
  if (const auto* d = std::get_if<double>(&v)) return QString::number(*d);
  return QString::fromUtf8(std::get<QByteArray>(v));
}

QString SqlRow::text(const QString& column) const {
  auto v = optionalText(column);
  if (!v) throw SqlException(0, QStringLiteral("Column %1 is null").arg(column));
  return *v;
}

std::optional<double> SqlRow::optionalReal(const QString& column) const {
  const SqlValue& v = require(column);
  if (isNull(v)) return std::nullopt;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  throw SqlException(0, QStringLiteral("Column %1 does not hold a real").arg(column));
}

double SqlRow::real(const QString& column) const {
  auto v = optionalReal(column);
  if (!v) throw SqlException(0, QStringLiteral("Column %1 is null").arg(column));
  return *v;
}

}  // namespace tovrin::db
