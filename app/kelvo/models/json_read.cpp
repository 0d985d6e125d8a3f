/*
 * Turns parsed JSON into the plain values that records hold, and string lists back into JSON. Two
 * families share the lookup in at(), which makes a null value look like a missing key. The lenient
 * readers take the found value and fall back on bad input, whereas the strict ones take the object
 * and key and throw FormatError on a wrong type. The data functions at the end choose which object
 * of an answer body a record is read from.
 */
#include "kelvo/models/json_read.h"

#include "common/text/text.h"
#include "kelvo/models/record_text.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tovrin::kelvo {

// Whole values below 1e21 keep a decimal mark, so 5 becomes "5.0" and stays distinct from an
// integer.
QString formatReal(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (value == std::trunc(value) && std::fabs(value) < 1e21) {
    return QString::number(value, 'f', 0) + QStringLiteral(".0");
  }
  // An exponent in the 17-digit form selects that form, as for 1e21. Otherwise 15 digits are used:
  // 0.1 would show as 0.10000000000000001 with 17 but gives "0.1".
  return QString::number(value, 'g', 17).contains(u'e') ? QString::number(value, 'g', 17)
                                                         : QString::number(value, 'g', 15);
}

namespace read {
namespace {

// Only builds the error; callers throw it. The message names the key and the expected type but not
// the offending value.
FormatError bad(std::string_view key, const char* expected) {
  return FormatError("Invalid value for '" + std::string(key) + "': expected " + expected);
}

}  // namespace

const Json* at(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return (v && !v->is_null()) ? v : nullptr;
}

QString textForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  if (value.is_number_float()) return formatReal(value.get<double>());
  if (value.is_number_integer()) {
    // is_number_integer also holds for unsigned values, so this split keeps numbers above the
    // signed maximum from turning negative.
    return value.is_number_unsigned() ? QString::number(value.get<std::uint64_t>())
                                      : QString::number(value.get<std::int64_t>());
  }
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_null()) return QStringLiteral("null");
  return QString::fromStdString(json::dump(value));
}

// Accepts surrounding blanks, a sign and a 0x prefix, so "-0x1F" gives -31. Any stray character
// rejects the whole text, as in "12abc".
std::optional<std::int64_t> parseIntText(QStringView raw) {
  const QString t = text::trim(raw);
  if (t.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (t[0] == u'+' || t[0] == u'-') {
    negative = t[0] == u'-';
    ++i;
  }
  int base = 10;
  if (t.size() - i > 2 && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  std::int64_t acc = 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::min();
  for (; i < t.size(); ++i) {
    const int d = base == 16 ? QChar(t[i]).toLatin1() : t[i].unicode();
    int digit;
    if (d >= '0' && d <= '9') {
      digit = d - '0';
    } else if (base == 16 && d >= 'a' && d <= 'f') {
      digit = d - 'a' + 10;
    } else if (base == 16 && d >= 'A' && d <= 'F') {
      digit = d - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
    // further 8 just reaches the minimum, while a 9 makes the bound -922337203685477579 and is
    // refused.
    if (acc < (limit + digit) / base) return std::nullopt;
    acc = acc * base - digit;
  }
  if (negative) return acc;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out of
  // range.
  if (acc == limit) return std::nullopt;
  return -acc;
}

std::optional<double> parseDoubleText(QStringView raw) {
  static const QRegularExpression kDecimal =
      text::anchored(QStringLiteral("[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"));
  const QString t = text::trim(raw);
  if (!kDecimal.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok && !std::isinf(v)) return std::nullopt;
  return v;
}

// Drops the fraction toward zero, so -2.9 gives -2, and clamps what does not fit. The caller must
// have checked that the value is a number.
std::int64_t truncateNumber(const Json& number) {
  if (number.is_number_integer()) {
    if (number.is_number_unsigned()) {
      const auto u = number.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return number.get<std::int64_t>();
  }
  const double d = std::trunc(number.get<double>());
  if (std::isnan(d)) return 0;
  // The bound is 2^63, the first double past the signed maximum; casting it would be undefined,
  // hence >= and not >.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

QString requiredString(const Json* v, const QString& fallback) { return v ? textForm(*v) : fallback; }

// Numbers and booleans are accepted through their text form, so 7 gives "7"; blank text counts as
// absent.
std::optional<QString> nullableString(const Json* v) {
  if (!v) return std::nullopt;
  QString t = text::trim(textForm(*v));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// The number 2.9 gives 2, but the text "2.9" gives 0 because parseIntText takes no fraction.
std::int64_t requiredInt(const Json* v) {
  if (!v) return 0;
  if (v->is_number()) return truncateNumber(*v);
  if (v->is_string()) return parseIntText(QString::fromStdString(v->get_ref<const std::string&>())).value_or(0);
  return 0;
}

std::int64_t intConfig(const Json* v) { return requiredInt(v); }

// The fallback serves only an absent value. Unknown text such as "on", a list or an object is
// false even if the fallback is true.
bool boolean(const Json* v, bool fallback) {
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const QString t = text::trim(QString::fromStdString(v->get_ref<const std::string&>())).toLower();
    return t == u"true" || t == u"1" || t == u"yes";
  }
  return false;
}

// As with boolean(), unreadable text gives 0 and not the fallback.
double real(const Json* v, double fallback) {
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parseDoubleText(QString::fromStdString(v->get_ref<const std::string&>())).value_or(0);
  return 0;
}

std::optional<double> nullableDouble(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parseDoubleText(QString::fromStdString(v->get_ref<const std::string&>()));
  return std::nullopt;
}

// Commas split only a single text: "a, ,b" gives a and b, while the list ["a,b"] keeps one entry.
// Duplicates and order stay.
QStringList stringList(const Json* v) {
  QStringList out;
  if (!v) return out;
  if (v->is_string()) {
    for (const QString& piece : QString::fromStdString(v->get_ref<const std::string&>()).split(u',')) {
      QString t = text::trim(piece);
      if (!t.isEmpty()) out << t;
    }
  } else if (v->is_array()) {
    for (const Json& e : *v) {
      if (!e.is_string()) continue;
      QString t = text::trim(QString::fromStdString(e.get_ref<const std::string&>()));
      if (!t.isEmpty()) out << t;
    }
  }
  return out;
}

// Unlike nullableString, refuses anything but text, so the number 7 is absent here.
std::optional<QString> sessionText(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  QString t = text::trim(QString::fromStdString(v->get_ref<const std::string&>()));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

bool trueOnly(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Neither trims nor rejects empty text; only the type is enforced.
QString strictText(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v || !v->is_string()) throw bad(key, "text");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<QString> strictOptionalText(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw bad(key, "text or null");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

QString strictTextOr(const Json& object, std::string_view key, const QString& fallback) {
  return strictOptionalText(object, key).value_or(fallback);
}

// Numeric text such as "5" throws here, though requiredInt would accept it.
std::int64_t strictNumber(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v || !v->is_number()) throw bad(key, "number");
  return truncateNumber(*v);
}

std::optional<std::int64_t> strictOptionalNumber(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw bad(key, "number or null");
  return truncateNumber(*v);
}

bool strictFlag(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v || !v->is_boolean()) throw bad(key, "boolean");
  return v->get<bool>();
}

std::optional<bool> strictOptionalFlag(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw bad(key, "boolean or null");
  return v->get<bool>();
}

bool strictFlagOr(const Json& object, std::string_view key, bool fallback) {
  return strictOptionalFlag(object, key).value_or(fallback);
}

const Json* optionalObject(const Json& object, std::string_view key) {
  const Json* v = at(object, key);
  if (!v) return nullptr;
  if (!v->is_object()) throw bad(key, "object");
  return v;
}

// A wrong type already throws in optionalObject, so the check here catches a missing or null
// value. The reference points into the caller's document, which must outlive it.
const Json& requiredObject(const Json& object, std::string_view key) {
  const Json* v = optionalObject(object, key);
  if (!v) throw bad(key, "object");
  return *v;
}

// One element that is not an object, null included, fails the whole list; a missing key gives an
// empty one. The pointers are borrowed from the document.
std::vector<const Json*> objectList(const Json& object, std::string_view key) {
  std::vector<const Json*> out;
  const Json* v = at(object, key);
  if (!v) return out;
  if (!v->is_array()) throw bad(key, "list");
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_object()) throw bad(key, "list of objects");
    out.push_back(&e);
  }
  return out;
}

const Json& requiredData(const Json& body) { return requiredObject(body, "data"); }

// A "data" that is null, a list or text does not fail; the body itself is then read as the record.
const Json& dataOrBody(const Json& body) {
  const Json* v = json::find(body, "data");
  return (v && v->is_object()) ? *v : body;
}

const Json& optionalData(const Json& body) {
  // Static so that the returned reference stays valid after the call. A missing "data" thus reads
  // as an object without keys, not as the body.
  static const Json kEmpty = Json::object();
  const Json* v = optionalObject(body, "data");
  return v ? *v : kEmpty;
}

}  // namespace read

namespace write {
// Starts from an array so that an empty list is written as [] and not as null.
Json texts(const QStringList& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s.toStdString());
  return out;
}
}  // namespace write

}  // namespace tovrin::kelvo
