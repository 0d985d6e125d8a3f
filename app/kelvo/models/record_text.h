/*
 * Builds the debugging text and the hash of a record from its members, added one at a time. Both
 * classes start from the type name and pick an overload by the member's type, going down through
 * optionals, lists, maps and nested records. Record drives them from its field list, and
 * handwritten records can chain the calls themselves. The order of calls shapes both results.
 */
#pragma once

#include "common/json/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tovrin::kelvo {

// Debugging text forms: "Name(field: value, other: value)". Secrets go through `masked`.
QString formatReal(double value);

class RecordText {
 public:
  explicit RecordText(const char* name) : out_(QString::fromLatin1(name) + u'(') {}

  template <class T>
  RecordText& field(const char* name, const T& value) {
    sep(name);
    out_ += show(value);
    return *this;
  }
  // Absent stays "null"; a present secret shows as "***".
  template <class T>
  RecordText& masked(const char* name, const T& value) {
    sep(name);
    // A plain QString has no absent state, so even an empty one prints as "***".
    out_ += isPresent(value) ? QStringLiteral("***") : QStringLiteral("null");
    return *this;
  }
  // The closing bracket goes on a copy, so str() may be called again or followed by more fields.
  QString str() const { return out_ + u')'; }

 private:
  void sep(const char* name) {
    if (!first_) out_ += QStringLiteral(", ");
    first_ = false;
    out_ += QString::fromLatin1(name) + QStringLiteral(": ");
  }
  template <class T>
  static bool isPresent(const T& v) {
    if constexpr (requires { v.has_value(); }) {
      return v.has_value();
    } else {
      return true;
    }
  }

  static QString show(const QString& v) { return v; }
  static QString show(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
  static QString show(std::int64_t v) { return QString::number(v); }
  // Without this overload an int would be ambiguous between bool, std::int64_t and double.
  static QString show(int v) { return QString::number(v); }
  static QString show(double v) { return formatReal(v); }
  static QString show(const QStringList& v) { return u'[' + v.join(QStringLiteral(", ")) + u']'; }
  static QString show(const Json& v) { return QString::fromStdString(json::dump(v)); }
  template <class T>
  static QString show(const std::optional<T>& v) {
    return v ? show(*v) : QStringLiteral("null");
  }
  template <class T>
  static QString show(const std::vector<T>& v) {
    QStringList parts;
    for (const auto& e : v) parts << show(e);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
  }
  template <class K, class V>
  static QString show(const std::map<K, V>& m) {
    QStringList parts;
    for (const auto& [k, v] : m) parts << show(k) + QStringLiteral(": ") + show(v);
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
  }
  // A nested record prints through its own toString, so the members it masks stay masked inside
  // the outer text.
  template <class T>
    requires requires(const T& t) { t.toString(); }
  static QString show(const T& v) {
    return v.toString();
  }

  QString out_;
  bool first_ = true;
};

// Hash of a record: its type name and all fields.
class RecordHash {
 public:
  // Seeding with the type name makes records of different types with equal fields very likely to
  // hash apart.
  explicit RecordHash(const char* name) { mix(std::hash<std::string_view>{}(name)); }
  template <class T>
  RecordHash& add(const T& value) {
    mix(hashOf(value));
    return *this;
  }
  std::size_t value() const { return h_; }

 private:
  // Each step depends on the hash so far, so the same values added in another order generally give
  // another result.
  void mix(std::size_t v) { h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2); }
  static std::size_t hashOf(const QString& v) { return qHash(v); }
  static std::size_t hashOf(bool v) { return v ? 1231 : 1237; }
  static std::size_t hashOf(std::int64_t v) { return std::hash<std::int64_t>{}(v); }
  static std::size_t hashOf(double v) { return std::hash<double>{}(v); }
  static std::size_t hashOf(const Json& v) { return std::hash<Json>{}(v); }
  static std::size_t hashOf(const QStringList& v) {
    std::size_t h = v.size();
    for (const auto& s : v) h = h * 31 + qHash(s);
    return h;
  }
  template <class T>
  static std::size_t hashOf(const std::optional<T>& v) {
    // Absent is 0 while a present value hashing to 0 gives 0 * 3 + 1 = 1, which keeps the two
    // apart.
    return v ? hashOf(*v) * 3 + 1 : 0;
  }
  template <class T>
  static std::size_t hashOf(const std::vector<T>& v) {
    // Sensitive to order: element hashes 1, 2 give (2 * 31 + 1) * 31 + 2 = 1955, while 2, 1 give
    // 1985.
    std::size_t h = v.size();
    for (const auto& e : v) h = h * 31 + hashOf(e);
    return h;
  }
  template <class K, class V>
  static std::size_t hashOf(const std::map<K, V>& m) {
    std::size_t h = m.size();
    // The factor 17 keeps key and value from being interchangeable: hashes 1 and 2 add 19, but 2
    // and 1 add 35.
    for (const auto& [k, v] : m) h = h * 31 + hashOf(k) * 17 + hashOf(v);
    return h;
  }
  template <class T>
    requires requires(const T& t) { t.hash(); }
  static std::size_t hashOf(const T& v) {
    return v.hash();
  }

  std::size_t h_ = 0;
};

}  // namespace tovrin::kelvo
