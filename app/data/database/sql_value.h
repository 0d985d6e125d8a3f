#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::db {

// One SQLite value. monostate is NULL.
using SqlValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;
using SqlParams = std::vector<SqlValue>;

inline bool isNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

inline SqlValue sqlValue(bool v) { return std::int64_t{v ? 1 : 0}; }
inline SqlValue sqlValue(int v) { return std::int64_t{v}; }
inline SqlValue sqlValue(std::int64_t v) { return v; }
inline SqlValue sqlValue(double v) { return v; }
inline SqlValue sqlValue(const QString& v) { return v; }
inline SqlValue sqlValue(const char* v) { return QString::fromUtf8(v); }
template <typename T>
SqlValue sqlValue(const std::optional<T>& v) {
  return v ? sqlValue(*v) : SqlValue{};
}

// Column name to value, in column order.
using ColumnMap = std::vector<std::pair<QString, SqlValue>>;

// The column names of one result, shared by all its rows.
struct ResultColumns {
  explicit ResultColumns(std::vector<QString> columnNames);
  std::vector<QString> names;
  QHash<QString, int> index;  // first column of each name
};

// One result row.
class SqlRow {
 public:
  SqlRow(std::shared_ptr<const ResultColumns> columns, std::vector<SqlValue> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  int size() const { return static_cast<int>(values_.size()); }
  const QString& name(int i) const { return columns_->names[i]; }
  const SqlValue& at(int i) const { return values_[i]; }
  // Position of the first column of that name; -1 when the result has none.
  int indexOf(const QString& column) const { return columns_->index.value(column, -1); }
  // The value of the first column of that name; nullptr when the result has none.
  const SqlValue* find(const QString& column) const;

  // Typed reads of a column that must exist; throw SqlException otherwise.
  std::int64_t integer(const QString& column) const;
  std::optional<std::int64_t> optionalInteger(const QString& column) const;
  QString text(const QString& column) const;
  std::optional<QString> optionalText(const QString& column) const;
  std::optional<double> optionalReal(const QString& column) const;
  double real(const QString& column) const;
  bool boolean(const QString& column) const { return integer(column) != 0; }

 private:
  const SqlValue& require(const QString& column) const;

  std::shared_ptr<const ResultColumns> columns_;
  std::vector<SqlValue> values_;
};

}  // namespace tovrin::db
