/*
 * TextForm accumulates one string across chained field() calls, and done() closes it. Overload
 * resolution on formatValue picks each value's text, so a type becomes printable by gaining an
 * overload. TextForm("A").field("x", 1).field("y", std::optional<int>()).done() gives "A(x: 1, y:
 * null)".
 */
#pragma once

#include "common/time/instant.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

// Builds the "Type(field: value, ...)" text forms the models and row records print in logs.
namespace tovrin::model::detail {

inline QString formatValue(const QString& v) { return v; }
// Without this overload a string literal would convert to bool and print as "true".
inline QString formatValue(const char* v) { return QString::fromUtf8(v); }
inline QString formatValue(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString formatValue(int v) { return QString::number(v); }
inline QString formatValue(std::int64_t v) { return QString::number(v); }
QString formatValue(double v);
inline QString formatValue(const Instant& v) { return v.toIso8601(); }
QString formatValue(const QStringList& v);

template <typename T>
QString formatValue(const std::optional<T>& v) {
  return v ? formatValue(*v) : QStringLiteral("null");
}

class TextForm {
 public:
  explicit TextForm(const char* typeName) : text_(QString::fromUtf8(typeName) + u'(') {}

  template <typename T>
  TextForm& field(const char* name, const T& value) {
    // The separator goes before every field but the first, so no trailing comma needs removing.
    if (!first_) text_ += QStringLiteral(", ");
    first_ = false;
    text_ += QString::fromUtf8(name) + QStringLiteral(": ") + formatValue(value);
    return *this;
  }

  QString done() const { return text_ + u')'; }

 private:
  QString text_;
  bool first_ = true;
};

}  // namespace tovrin::model::detail
