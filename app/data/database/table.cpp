/*
 * Builds SQL text from table descriptions and converts values between C++ types and SQLite cells.
 * The insert and update builders first pass their columns through validate, so an unknown name or
 * a wrongly typed value throws before any text is made. They then return a Statement whose
 * parameters stand in the order of its question marks. Names and WHERE text are joined into the
 * SQL as they are, and only values are bound. The overloads in detail convert single values to and
 * from cells, JSON and text.
 */
#include "data/database/table.h"

#include "data/model/text_form.h"

namespace tovrin::db {
namespace {

const QString kDefaultKeyword = QStringLiteral("DEFAULT ");
const QString kRowId = QStringLiteral("rowid");

// Checks the C++ type held, with one widening: a real column also takes an integer. A boolean must
// arrive as an integer, and a double never fits an integer column. NULL fits no type, so validate
// deals with it before calling this.
bool fits(const SqlValue& v, SqlType type) {
  switch (type) {
    case SqlType::integer:
    case SqlType::boolean: return std::holds_alternative<std::int64_t>(v);
    case SqlType::real: return std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v);
    case SqlType::text: return std::holds_alternative<QString>(v);
  }
  return false;
}

}  // namespace

// Takes everything after the keyword, so "NOT NULL DEFAULT 0" gives "0". The default therefore has
// to be the last part of the constraint, and the search is case-sensitive.
std::optional<QString> ColumnInfo::defaultExpression() const {
  const qsizetype at = constraint.indexOf(kDefaultKeyword);
  if (at < 0) return std::nullopt;
  return constraint.mid(at + kDefaultKeyword.size()).trimmed();
}

// A column may be left out when SQLite can fill it with NULL or a default. Primary key columns are
// exempt as well, so validate does not report one that is missing.
bool ColumnInfo::requiredOnInsert() const {
  return !nullable() && !defaultExpression() && !constraint.contains(QStringLiteral("PRIMARY KEY"));
}

QString ColumnInfo::definition() const {
  QString out = name + u' ' + sqlType();
  if (!constraint.isEmpty()) out += u' ' + constraint;
  return out;
}

const ColumnInfo* TableInfo::column(const QString& name) const {
  for (const auto& c : columns_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

QString TableInfo::createStatement() const {
  QStringList parts;
  for (const auto& c : columns_) parts << c.definition();
  // Table constraints must follow all the column definitions in SQLite's grammar.
  parts << constraints_;
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + name_ + QStringLiteral(" (") +
         parts.join(QStringLiteral(", ")) + QStringLiteral(");");
}

// Checks the given columns and throws at the first that does not match the table. Only an insert
// also looks for absent required columns, as an update may name just a few.
void TableInfo::validate(const ColumnMap& present, bool isInsert) const {
  for (const auto& [name, value] : present) {
    // SQLite's implicit row key is not among the declared columns, so it is accepted here before
    // the lookup would reject it.
    if (name == kRowId) {
      if (!std::holds_alternative<std::int64_t>(value)) {
        throw SqlException(0, QStringLiteral("%1.rowid must be an integer").arg(name_));
      }
      continue;
    }
    const ColumnInfo* c = column(name);
    if (!c) throw SqlException(0, QStringLiteral("%1 has no column %2").arg(name_, name));
    if (isNull(value)) {
      if (!c->nullable()) throw SqlException(0, QStringLiteral("%1.%2 cannot be null").arg(name_, name));
    } else if (!fits(value, c->type)) {
      throw SqlException(0, QStringLiteral("%1.%2 holds a value of the wrong type").arg(name_, name));
    }
  }
  if (!isInsert) return;
  for (const auto& c : columns_) {
    if (!c.requiredOnInsert()) continue;
    const bool found =
        std::any_of(present.begin(), present.end(), [&](const auto& entry) { return entry.first == c.name; });
    if (!found) throw SqlException(0, QStringLiteral("%1.%2 is required on insert").arg(name_, c.name));
  }
}

Statement insertStatement(const TableInfo& table, const ColumnMap& values, InsertMode mode) {
  table.validate(values, true);
  Statement st;
  QStringList names;
  QStringList marks;
  for (const auto& [name, value] : values) {
    names << name;
    marks << QStringLiteral("?");
    st.params.push_back(value);
  }
  st.sql = mode == InsertMode::orIgnore ? QStringLiteral("INSERT OR IGNORE INTO ") : QStringLiteral("INSERT INTO ");
  st.sql += table.actualTableName();
  // SQLite does not accept an empty column list with empty VALUES, so a row made only of defaults
  // needs its own form.
  if (names.isEmpty()) {
    st.sql += QStringLiteral(" DEFAULT VALUES");
  } else {
    st.sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
              marks.join(QStringLiteral(", ")) + u')';
  }
  // The key columns pick the row and are left out of the assignments. With key id and values id
  // and name, this adds "ON CONFLICT(id) DO UPDATE SET name = excluded.name", where excluded is
  // the row that could not be inserted. If only key columns were given there is nothing to assign,
  // and the existing row is kept.
  if (mode == InsertMode::upsertOnPrimaryKey) {
    QStringList sets;
    for (const auto& name : names) {
      if (!table.primaryKey().contains(name)) sets << name + QStringLiteral(" = excluded.") + name;
    }
    st.sql += QStringLiteral(" ON CONFLICT(") + table.primaryKey().join(QStringLiteral(", ")) + u')';
    st.sql += sets.isEmpty() ? QStringLiteral(" DO NOTHING") : QStringLiteral(" DO UPDATE SET ") + sets.join(QStringLiteral(", "));
  }
  return st;
}

Statement updateStatement(const TableInfo& table, const ColumnMap& values, const QString& whereSql,
                          SqlParams whereParams) {
  table.validate(values, false);
  // SET with no assignments is not valid SQL.
  if (values.empty()) throw SqlException(0, QStringLiteral("An update of %1 needs a column").arg(table.actualTableName()));
  Statement st;
  QStringList sets;
  for (const auto& [name, value] : values) {
    sets << name + QStringLiteral(" = ?");
    st.params.push_back(value);
  }
  st.sql = QStringLiteral("UPDATE ") + table.actualTableName() + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "));
  // Without a condition the update reaches every row of the table.
  if (!whereSql.isEmpty()) st.sql += QStringLiteral(" WHERE ") + whereSql;
  // Question marks are numbered from left to right, so the WHERE values must come after the SET
  // values. Setting a and b where id = ? binds a as 1, b as 2 and id as 3.
  for (auto& p : whereParams) st.params.push_back(std::move(p));
  return st;
}

namespace detail {

SqlValue toSql(std::int64_t v) { return v; }
SqlValue toSql(double v) { return v; }
// SQLite has no boolean storage type; 0 or 1 passes the integer check in fits and is read back by
// the bool overload of fromSql.
SqlValue toSql(bool v) { return std::int64_t{v ? 1 : 0}; }
SqlValue toSql(const QString& v) { return v; }

namespace {
[[noreturn]] void nullInNotNull(const char* column) {
  throw SqlException(0, QStringLiteral("Column %1 is null but declared NOT NULL").arg(QString::fromUtf8(column)));
}
}  // namespace

// Fills out only on success; when this throws, the caller's variable keeps its value. A real cell
// is accepted and loses its fraction, so 3.7 gives 3.
void fromSql(const SqlValue& v, const char* column, std::int64_t& out) {
  if (isNull(v)) nullInNotNull(column);
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = *i;
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = static_cast<std::int64_t>(*d);
  } else {
    throw SqlException(0, QStringLiteral("Column %1 does not hold an integer").arg(QString::fromUtf8(column)));
  }
}

void fromSql(const SqlValue& v, const char* column, double& out) {
  if (isNull(v)) nullInNotNull(column);
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = static_cast<double>(*i);
  } else {
    throw SqlException(0, QStringLiteral("Column %1 does not hold a real").arg(QString::fromUtf8(column)));
  }
}

// Goes through the integer overload and so shares its NULL and type errors; any nonzero number
// counts as true.
void fromSql(const SqlValue& v, const char* column, bool& out) {
  std::int64_t i = 0;
  fromSql(v, column, i);
  out = i != 0;
}

void fromSql(const SqlValue& v, const char* column, QString& out) {
  if (isNull(v)) nullInNotNull(column);
  if (const auto* s = std::get_if<QString>(&v)) {
    out = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = QString::number(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = QString::number(*d);
  } else {
    out = QString::fromUtf8(std::get<QByteArray>(v));
  }
}

nlohmann::ordered_json toJsonValue(std::int64_t v) { return v; }
nlohmann::ordered_json toJsonValue(double v) { return v; }
// Stays a JSON true or false, unlike the 0 or 1 that toSql produces.
nlohmann::ordered_json toJsonValue(bool v) { return v; }
nlohmann::ordered_json toJsonValue(const QString& v) { return v.toStdString(); }

QString toText(std::int64_t v) { return QString::number(v); }
QString toText(double v) { return model::detail::formatValue(v); }
QString toText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString toText(const QString& v) { return v; }

}  // namespace detail
}  // namespace tovrin::db
