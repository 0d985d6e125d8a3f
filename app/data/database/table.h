#pragma once

#include <string_view>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "data/database/sql_error.h"
#include "data/database/sql_value.h"

namespace tovrin::db {

enum class SqlType { integer, real, text, boolean };

struct ColumnInfo {
  QString name;
  SqlType type;
  QString constraint;  // exactly as in the creation statement; may be empty

  bool nullable() const { return !constraint.contains(QStringLiteral("NOT NULL")); }
  bool autoIncrement() const { return constraint.contains(QStringLiteral("AUTOINCREMENT")); }
  // The text after DEFAULT, when there is one.
  std::optional<QString> defaultExpression() const;
  // An insert must carry it: NOT NULL, no default, and not a rowid key the store assigns.
  bool requiredOnInsert() const;
  QString sqlType() const { return type == SqlType::text ? QStringLiteral("TEXT") : type == SqlType::real ? QStringLiteral("REAL") : QStringLiteral("INTEGER"); }
  // "name TYPE constraint", as in the creation statement and in ALTER TABLE ... ADD COLUMN.
  QString definition() const;
};

// A table descriptor: its name (and alias), columns in declaration order, key and constraints,
// and the check of a partial row before it is written.
class TableInfo {
 public:
  virtual ~TableInfo() = default;

  const QString& actualTableName() const { return name_; }
  // The name statements use: the alias when one was taken, else the table name.
  const QString& aliasedName() const { return alias_ ? *alias_ : name_; }
  const std::vector<ColumnInfo>& columns() const { return columns_; }
  const QStringList& primaryKey() const { return primaryKey_; }
  const QStringList& tableConstraints() const { return constraints_; }
  const ColumnInfo* column(const QString& name) const;

  // "CREATE TABLE IF NOT EXISTS name (defs[, constraints]);"
  QString createStatement() const;

  // Every present column must exist and hold a value fit for its type and nullability; for an
  // insert every required column must be present. Throws SqlException before any SQL runs.
  void validate(const ColumnMap& present, bool isInsert) const;

  friend bool operator==(const TableInfo& a, const TableInfo& b) {
    return typeid(a) == typeid(b) && a.aliasedName() == b.aliasedName();
  }

 protected:
  TableInfo(QString name, std::optional<QString> alias, std::vector<ColumnInfo> columns, QStringList primaryKey,
            QStringList constraints)
      : name_(std::move(name)),
        alias_(std::move(alias)),
        columns_(std::move(columns)),
        primaryKey_(std::move(primaryKey)),
        constraints_(std::move(constraints)) {}

 private:
  QString name_;
  std::optional<QString> alias_;
  std::vector<ColumnInfo> columns_;
  QStringList primaryKey_;
  QStringList constraints_;
};

// A field of a partial-row record: absent, or present with a value.
template <typename T>
struct Value {
  bool present = false;
  T value{};

  Value() = default;
  Value(T v) : present(true), value(std::move(v)) {}  // NOLINT: implicit on purpose, as in `companion.name = "x"`
  static Value absent() { return Value(); }

  friend bool operator==(const Value&, const Value&) = default;
};

// How an insert treats a row whose key is taken.
enum class InsertMode {
  plain,           // INSERT: a taken key fails
  orIgnore,        // INSERT OR IGNORE: the existing row stays
  upsertOnPrimaryKey,  // INSERT ... ON CONFLICT(key) DO UPDATE SET the given columns
};

struct Statement {
  QString sql;
  SqlParams params;
};

// Statement texts are built from the descriptor's constant names only; values are bound.
Statement insertStatement(const TableInfo& table, const ColumnMap& values, InsertMode mode = InsertMode::plain);
Statement updateStatement(const TableInfo& table, const ColumnMap& values, const QString& whereSql,
                          SqlParams whereParams);

namespace detail {

// Field readers and writers shared by the row records and partial-row records.
SqlValue toSql(std::int64_t v);
SqlValue toSql(double v);
SqlValue toSql(bool v);
SqlValue toSql(const QString& v);
template <typename T>
SqlValue toSql(const std::optional<T>& v) {
  return v ? toSql(*v) : SqlValue{};
}

void fromSql(const SqlValue& v, const char* column, std::int64_t& out);
void fromSql(const SqlValue& v, const char* column, double& out);
void fromSql(const SqlValue& v, const char* column, bool& out);
void fromSql(const SqlValue& v, const char* column, QString& out);
template <typename T>
void fromSql(const SqlValue& v, const char* column, std::optional<T>& out) {
  if (isNull(v)) {
    out.reset();
  } else {
    T value{};
    fromSql(v, column, value);
    out = std::move(value);
  }
}

nlohmann::ordered_json toJsonValue(std::int64_t v);
nlohmann::ordered_json toJsonValue(double v);
nlohmann::ordered_json toJsonValue(bool v);
nlohmann::ordered_json toJsonValue(const QString& v);
template <typename T>
nlohmann::ordered_json toJsonValue(const std::optional<T>& v) {
  return v ? toJsonValue(*v) : nlohmann::ordered_json(nullptr);
}

QString toText(std::int64_t v);
QString toText(double v);
QString toText(bool v);
QString toText(const QString& v);
template <typename T>
QString toText(const std::optional<T>& v) {
  return v ? toText(*v) : QStringLiteral("null");
}
template <typename T>
QString toText(const Value<T>& v) {
  return v.present ? QStringLiteral("Value(") + toText(v.value) + u')' : QStringLiteral("Value.absent()");
}

template <typename T>
bool isNullValue(const T&) {
  return false;
}
template <typename T>
bool isNullValue(const std::optional<T>& v) {
  return !v.has_value();
}

}  // namespace detail

// Generic members of the row records and partial-row records. Each record lists its fields
// once, in column order, through a static `fields(self, visitor)` that calls
// visitor(columnName, fieldName, member).

// Column map of a row record: null values left out.
template <typename Row>
ColumnMap rowColumns(const Row& row) {
  ColumnMap out;
  Row::fields(row, [&](const char* column, const char*, const auto& value) {
    if (!detail::isNullValue(value)) out.emplace_back(QString::fromUtf8(column), detail::toSql(value));
  });
  return out;
}

template <typename Row>
nlohmann::ordered_json rowJson(const Row& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  Row::fields(row, [&](const char* column, const char*, const auto& value) { out[column] = detail::toJsonValue(value); });
  return out;
}

template <typename Record>
QString recordText(const Record& record, const char* typeName) {
  QString out = QString::fromUtf8(typeName) + u'(';
  bool first = true;
  Record::fields(record, [&](const char*, const char* field, const auto& value) {
    if (!first) out += QStringLiteral(", ");
    first = false;
    // The stored password is the protected form, but an older store may still hold it in clear.
    const bool secret = std::string_view(field) == "password";
    out += QString::fromUtf8(field) + QStringLiteral(": ") + (secret ? QStringLiteral("***") : detail::toText(value));
  });
  return out + u')';
}

// Builds the row records of a result, each column looked up by name (prefix + "." + name when a
// prefix is given) once per result. A NOT NULL column that comes back null is an error.
template <typename Row>
std::vector<Row> readRows(const std::vector<SqlRow>& rows, const QString& prefix = QString()) {
  std::vector<Row> out;
  if (rows.empty()) return out;
  std::vector<int> index;
  Row probe;
  Row::fields(probe, [&](const char* column, const char*, auto&) {
    const QString name = prefix.isEmpty() ? QString::fromUtf8(column) : prefix + u'.' + QString::fromUtf8(column);
    const int i = rows.front().indexOf(name);
    if (i < 0) throw SqlException(0, QStringLiteral("No column %1 in the result").arg(name));
    index.push_back(i);
  });
  out.reserve(rows.size());
  for (const auto& source : rows) {
    Row& row = out.emplace_back();
    size_t k = 0;
    Row::fields(row, [&](const char* column, const char*, auto& member) { detail::fromSql(source.at(index[k++]), column, member); });
  }
  return out;
}

template <typename Row>
Row readRow(const SqlRow& source, const QString& prefix = QString()) {
  return readRows<Row>(std::vector<SqlRow>{source}, prefix).front();
}

// Column map of a partial-row record: present fields only.
template <typename Companion>
ColumnMap companionColumns(const Companion& companion) {
  ColumnMap out;
  Companion::fields(companion, [&](const char* column, const char*, const auto& field) {
    if (field.present) out.emplace_back(QString::fromUtf8(column), detail::toSql(field.value));
  });
  return out;
}

}  // namespace tovrin::db
