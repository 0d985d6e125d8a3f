/*
 * Turns one query-log event from JSON into a QueryLogRow, or throws a FormatException that
 * describes the field at fault. Enum words are matched loosely, optional texts strictly, and the
 * source accepts any value that is not null. The text and type-name helpers exist mainly to build
 * the failure messages, but jsonTextForm also supplies the text that gets parsed for enums, source
 * and date.
 */
#include "corvel/domain/query_log_encoder.h"

#include "common/text/text.h"
#include "engine/encodable_value.h"

#include <array>

namespace tovrin::corvel {

namespace {

// Compares without regard to case or surrounding space, so " TCP " matches tcp. A missing key is
// treated as the text "null" and fails like any unknown word: without "proto" the message is
// "Cannot parse null into protocol. Expected one of [tcp, udp]". The message shows the value as
// received, before trimming and lowercasing.
template <class E, std::size_t N>
E parseWire(const Json& map, const char* key, const char* what, const std::array<E, N>& values) {
  const auto it = map.find(key);
  const QString valueText = it == map.end() ? QStringLiteral("null") : jsonTextForm(*it);
  const QString wanted = text::trim(valueText.toLower());
  QStringList names;
  for (E v : values) {
    if (name(v).toLower() == wanted) return v;
    names.append(name(v));
  }
  throw FormatException(("Cannot parse " + valueText + " into " + QLatin1String(what) + ". Expected one of [" +
                         names.join(QLatin1String(", ")) + "]")
                            .toStdString());
}

// A missing key and a null both give an empty optional, while an empty string stays a present,
// empty text. Other types are not converted: a "dst" of 5 throws and names the type int.
std::optional<QString> optionalText(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return engine::textFromUtf8(it->get_ref<const std::string&>());
  throw FormatException(("Cannot parse " + jsonTextForm(map) + " into source. Expected " + jsonTextForm(*it) +
                         " of type " + jsonTypeName(*it) + " to be String?")
                            .toStdString());
}

}  // namespace

// Strings are written without quotes at any depth, so the result is for reading and is not valid
// JSON: the array [1, "a"] becomes "[1, a]".
QString jsonTextForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::string: return engine::textFromUtf8(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      QStringList parts;
      for (const Json& e : value) parts.append(jsonTextForm(e));
      return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
      QStringList parts;
      for (const auto& [k, v] : value.items()) parts.append(engine::textFromUtf8(k) + QLatin1String(": ") + jsonTextForm(v));
      return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    // Numbers and booleans, whose JSON spelling is already the wanted text.
    default: return QString::fromStdString(value.dump());
  }
}

QString jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("Null");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("int");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::array: return QStringLiteral("List<dynamic>");
    case Json::value_t::object: return QStringLiteral("Map<String, dynamic>");
    default: return QStringLiteral("Object");
  }
}

// Absent destination and domain are printed as "null". The time stamp is not part of this text.
QString QueryLogRow::toString() const {
  const auto orNull = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); };
  return QLatin1String("QueryLogRow(action: ") + textForm(action) + QLatin1String(", protocol: ") + textForm(protocol) +
         QLatin1String(", source: ") + source + QLatin1String(", destination: ") + orNull(destination) +
         QLatin1String(", domain: ") + orNull(domain) + QLatin1Char(')');
}

// Fields are checked in a fixed order (action, protocol, source, destination, domain, date), so an
// event with several bad fields reports the first of them.
QueryLogRow QueryLogEncoder::convert(const Json& map) const {
  QueryLogRow row;
  row.action = parseWire(map, "action", "action",
                         std::array{QueryLogAction::bypass, QueryLogAction::tunnel, QueryLogAction::reject});
  row.protocol = parseWire(map, "proto", "protocol", std::array{ConnectionProtocol::tcp, ConnectionProtocol::udp});

  const auto src = map.find("src");
  if (src == map.end() || src->is_null()) {
    throw FormatException(("Cannot parse " + jsonTextForm(map) + " into source. Expected src to be not null").toStdString());
  }
  // Any type is accepted here through its text form, so a number 5 becomes "5".
  row.source = text::trim(jsonTextForm(*src));
  row.destination = optionalText(map, "dst");
  row.domain = optionalText(map, "domain");

  const auto date = map.find("date");
  const Json null;
  // The named null makes both branches the same kind of lvalue, so the reference binds without
  // copying the date. It also sends a missing date down the same path as an explicit null.
  const Json& dateValue = date == map.end() ? null : *date;
  // NoZone::Local covers date texts that carry no zone of their own.
  const auto parsed = Instant::parseIso8601(jsonTextForm(dateValue), Instant::NoZone::Local);
  if (!parsed) {
    throw FormatException(("Cannot parse " + jsonTextForm(map) + " into source. Expected " + jsonTextForm(dateValue) +
                           " of type " + jsonTypeName(dateValue) + " to be DateTime?")
                              .toStdString());
  }
  row.timeStamp = *parsed;
  return row;
}

}  // namespace tovrin::corvel
