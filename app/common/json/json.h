#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

// Key order matters for what we write and integers must stay integers: always ordered_json.
using Json = nlohmann::ordered_json;

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json {

// Parses strict JSON; throws JsonParseError with the byte position, never with the input text.
Json parse(std::string_view bytes);
Json parse(const QByteArray& bytes);
std::optional<Json> tryParse(std::string_view bytes);

// Whether arrays and objects in JSON text nest at most `maxDepth` deep. Scans the bytes without
// building anything, so hostile text ([[[[...) is refused before a parsed value exists whose
// copies, comparisons and text forms would recurse once per level.
bool nestingWithin(std::string_view bytes, int maxDepth);

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);
QByteArray dumpBytes(const Json& value);

inline QString toQString(const std::string& s) { return QString::fromStdString(s); }
inline std::string fromQString(const QString& s) { return s.toStdString(); }

// Field readers that tell absent, null and wrong type apart by returning nullopt for all three;
// callers with stricter rules check `contains` and `is_*` themselves.
const Json* find(const Json& object, std::string_view key);
std::optional<QString> stringAt(const Json& object, std::string_view key);
std::optional<std::int64_t> intAt(const Json& object, std::string_view key);
std::optional<bool> boolAt(const Json& object, std::string_view key);
std::optional<double> numberAt(const Json& object, std::string_view key);

}  // namespace json
}  // namespace tovrin
