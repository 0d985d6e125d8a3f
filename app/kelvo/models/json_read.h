#pragma once

#include "common/json/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::kelvo {

// A backend answer whose required value is missing or of the wrong JSON type. The whole answer
// is unreadable; it is neither a KelvoException nor a MobileApiException.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading rules shared by every API record. `at` gives the value of a key, or nullptr when the key
// is missing or holds JSON null: every rule treats the two alike.
namespace read {

const Json* at(const Json& object, std::string_view key);

// Text form of any JSON value where a loose rule turns it into text (numbers as the service's
// records print them: 42, 7.5, 30.0).
QString textForm(const Json& value);

// Loose integer text: blanks around it, optional sign, decimal digits or hex after "0x".
std::optional<std::int64_t> parseIntText(QStringView text);
// Decimal floating-point text, exponent allowed, blanks around it.
std::optional<double> parseDoubleText(QStringView text);
// A JSON number truncated toward zero, saturating at the 64-bit range.
std::int64_t truncateNumber(const Json& number);

// --- Lenient rules; they never fail.
QString requiredString(const Json* v, const QString& fallback = {});  // loose text
std::optional<QString> nullableString(const Json* v);                 // loose optional text
std::int64_t requiredInt(const Json* v);
std::int64_t intConfig(const Json* v);
bool boolean(const Json* v, bool fallback);
double real(const Json* v, double fallback);
std::optional<double> nullableDouble(const Json* v);
QStringList stringList(const Json* v);
// Present text, trimmed; absent or empty gives absent. Never fails.
std::optional<QString> sessionText(const Json* v);
// True exactly for JSON true.
bool trueOnly(const Json* v);

// --- Strict rules; they throw FormatError naming the key.
QString strictText(const Json& object, std::string_view key);
std::optional<QString> strictOptionalText(const Json& object, std::string_view key);
QString strictTextOr(const Json& object, std::string_view key, const QString& fallback);
std::int64_t strictNumber(const Json& object, std::string_view key);
std::optional<std::int64_t> strictOptionalNumber(const Json& object, std::string_view key);
bool strictFlag(const Json& object, std::string_view key);
bool strictFlagOr(const Json& object, std::string_view key, bool fallback);
std::optional<bool> strictOptionalFlag(const Json& object, std::string_view key);

// The object under `key` for a nested record; absent gives nullptr; another kind is a format error.
const Json* optionalObject(const Json& object, std::string_view key);
const Json& requiredObject(const Json& object, std::string_view key);
// Elements of a list of records: absent gives none; not a list, or an element that is not an
// object, is a format error.
std::vector<const Json*> objectList(const Json& object, std::string_view key);

// Envelopes around an answer's record.
const Json& requiredData(const Json& body);        // "data" must be an object
const Json& dataOrBody(const Json& body);          // "data" when an object, else the body
const Json& optionalData(const Json& body);        // absent/null reads as {}; non-object fails

// Reads a list of records with `reader`.
template <class R, class Reader>
std::vector<R> records(const Json& object, std::string_view key, Reader reader) {
  std::vector<R> out;
  for (const Json* e : objectList(object, key)) out.push_back(reader(*e));
  return out;
}

}  // namespace read

// Writers that keep absent values as JSON null.
namespace write {
inline Json text(const QString& s) { return Json(s.toStdString()); }
inline Json text(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(nullptr); }
inline Json number(const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); }
inline Json number(const std::optional<double>& n) { return n ? Json(*n) : Json(nullptr); }
inline Json flag(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
Json texts(const QStringList& list);
}  // namespace write

}  // namespace tovrin::kelvo
