/*
 * Holds the failure types of the API client and the reading of error bodies. Reading runs from the
 * envelope to the object under "error": readHead does the checking and fills in defaults, and
 * fromJson builds on it and adds a copy of the meta object. Unreadable input yields an empty
 * optional, which lets the caller fall back to another source of text. The text forms are built
 * from the same fields, with plainText writing out nested JSON.
 */
#include "kelvo/kelvo_exception.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace tovrin::kelvo {

namespace {

// Past this depth the text form shows "…": the form recurses once per level.
constexpr int kMaxTextDepth = 64;

// Maps and lists written the way the backend's own client libraries print them: {a: 1, b: x}.
QString plainText(const nlohmann::ordered_json& value, int depth = 0) {
  // Strings are written without quotes, so {"a": "x"} becomes {a: x}.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if ((value.is_object() || value.is_array()) && depth >= kMaxTextDepth) return QStringLiteral("…");
  if (value.is_object()) {
    QStringList parts;
    for (const auto& [key, item] : value.items()) {
      parts << QString::fromStdString(key) + QStringLiteral(": ") + plainText(item, depth + 1);
    }
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
  }
  if (value.is_array()) {
    QStringList parts;
    for (const auto& item : value) parts << plainText(item, depth + 1);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
  }
  // Strings, objects and arrays have returned by now, so this prints scalars such as numbers,
  // booleans and null.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Absent and null both count as "not given" and leave the flag alone. A wrong type clears it, and
// nothing here sets it again, so one flag can serve several calls in a row.
std::optional<QString> optionalText(const nlohmann::ordered_json& json, const char* key, bool& readable) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    readable = false;
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

KelvoException::KelvoException(QString code, QString message, std::optional<int> statusCode)
    : code_(std::move(code)), message_(std::move(message)), statusCode_(statusCode) {
  // Stored because what() hands out a pointer, which needs a string that lives as long as the
  // exception.
  what_ = toString().toStdString();
}

QString KelvoException::toString() const {
  // The three texts go in through one arg call, so a "%1" inside a code or message is not taken
  // for a placeholder.
  return QStringLiteral("KelvoException(code: %1, statusCode: %2, message: %3)")
      .arg(code_, statusCode_ ? QString::number(*statusCode_) : QStringLiteral("null"), message_);
}

ApiError::ApiError(QString code, QString message, nlohmann::ordered_json meta)
    : code_(std::move(code)), message_(std::move(message)), meta_(std::move(meta)) {}

std::optional<ApiError> ApiError::fromJson(const nlohmann::ordered_json& json) {
  auto head = readHead(json);
  if (!head) return std::nullopt;
  return ApiError(std::move(head->code), std::move(head->message),
                  head->meta ? *head->meta : nlohmann::ordered_json::object());
}

// The returned meta points into the given JSON, so the head must not outlive it. {"code": null,
// "message": "No"} gives UNKNOWN and "No", while {"code": 5} gives none because a number is not a
// readable code.
std::optional<ApiError::Head> ApiError::readHead(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  bool readable = true;
  auto code = optionalText(json, "code", readable);
  auto message = optionalText(json, "message", readable);
  const nlohmann::ordered_json* meta = nullptr;
  if (auto it = json.find("meta"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    meta = &*it;
  }
  if (!readable) return std::nullopt;
  return Head{code.value_or(QStringLiteral("UNKNOWN")), message.value_or(QStringLiteral("Request failed")), meta};
}

nlohmann::ordered_json ApiError::toJson() const {
  // The braces become a JSON object because each element is a pair that begins with a string.
  return {{"code", code_.toStdString()}, {"message", message_.toStdString()}, {"meta", meta_}};
}

QString ApiError::toString() const {
  return QStringLiteral("ApiError(code: %1, message: %2, meta: %3)").arg(code_, message_, plainText(meta_));
}

// The meta comparison follows key order, as ordered_json keeps it: the same keys in another order
// make two errors unequal.
bool ApiError::operator==(const ApiError& other) const {
  return code_ == other.code_ && message_ == other.message_ && meta_ == other.meta_;
}

std::size_t ApiError::hash() const {
  std::size_t seed = qHash(code_);
  seed = seed * 31 + qHash(message_);
  seed = seed * 31 + std::hash<nlohmann::ordered_json>{}(meta_);
  return seed;
}

std::optional<ApiErrorEnvelope> ApiErrorEnvelope::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("error");
  if (it == json.end() || !it->is_object()) return std::nullopt;
  auto error = ApiError::fromJson(*it);
  if (!error) return std::nullopt;
  return ApiErrorEnvelope(std::move(*error));
}

// Follows the same steps as fromJson but returns a head whose meta still lies in the given JSON,
// which therefore has to stay alive while the head is used.
std::optional<ApiError::Head> ApiErrorEnvelope::readHead(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("error");
  if (it == json.end() || !it->is_object()) return std::nullopt;
  return ApiError::readHead(*it);
}

QString ApiErrorEnvelope::toString() const { return QStringLiteral("ApiErrorEnvelope(error: %1)").arg(error_.toString()); }

}  // namespace tovrin::kelvo
