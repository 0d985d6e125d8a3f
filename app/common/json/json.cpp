/*
 * Wraps the JSON library with parsing that reports errors in two ways, a scan of raw text for size
 * and depth, and typed lookups of object members. The scan needs no parse, so it can run before a
 * document is built. The lookups go through one find and give nothing for a non-object, an absent
 * key or another type, rather than converting or throwing.
 */
#include "common/json/json.h"

#include "common/json/json_shape.h"

#include <limits>

namespace tovrin::json {

Json parse(std::string_view bytes) {
  try {
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    // Only the byte position is passed on, so no text from the input ends up in the message.
    throw JsonParseError("invalid JSON at byte " + std::to_string(e.byte));
  }
}

Json parse(const QByteArray& bytes) { return parse(std::string_view(bytes.constData(), bytes.size())); }

std::optional<Json> tryParse(std::string_view bytes) {
  Json out = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

namespace {

// The characters of a number or a literal (true, false, null); a value starts at the first.
bool isBareTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
         c == '.';
}

}  // namespace

// Counts in one pass, without checking that the text is valid JSON. Object keys count as values
// too: [1,{"a":2}] has five values and a depth of two.
Shape checkShape(std::string_view bytes, ShapeLimits limits) {
  int depth = 0;
  std::int64_t values = 0;
  bool inString = false;
  bool escaped = false;
  bool inBareToken = false;
  for (const char c : bytes) {
    if (inString) {
      // An escaped character is skipped, so \" does not end the string; brackets inside strings
      // are not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    const bool bare = isBareTokenChar(c);
    // A number or literal counts at its first character only, so 123 is one value.
    const bool startsValue = c == '"' || c == '[' || c == '{' || (bare && !inBareToken);
    inBareToken = bare;
    if (startsValue && ++values > limits.maxValues) return Shape::tooManyValues;
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limits.maxDepth) return Shape::tooDeep;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return Shape::within;
}

bool nestingWithin(std::string_view bytes, int maxDepth) {
  // The value limit is set to the largest integer, so that only depth decides.
  return checkShape(bytes, {maxDepth, std::numeric_limits<std::int64_t>::max()}) != Shape::tooDeep;
}

// Written on one line; invalid UTF-8 in a string becomes the replacement character instead of an
// exception.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QByteArray dumpBytes(const Json& value) { return QByteArray::fromStdString(dump(value)); }

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<QString> stringAt(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<std::int64_t> intAt(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  // Goes by how the number was written: 3 is accepted, 3.0 is not.
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<bool> boolAt(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> numberAt(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  // Integers pass here as well and are converted, so very large ones may lose precision.
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace tovrin::json
