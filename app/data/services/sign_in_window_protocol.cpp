/*
 * Converts requests and messages to single JSON lines and back. Encoders build an object and pass
 * it to line(); decoders parse with object() and then take each field through a helper that checks
 * its type. A missing or wrong field rejects the whole line, so callers get a complete value or
 * nothing. Unknown extra keys are ignored.
 */
#include "data/services/sign_in_window_protocol.h"

namespace tovrin::sign_in_window {
namespace {

using Json = nlohmann::ordered_json;

// Sizes outside this are not a window anybody asked for.
constexpr int kMaxWindowSide = 16384;

// Indexed by the value of LogLevel when encoding and cast back from the index when decoding, so
// the order must match the enum.
constexpr const char* kLevelNames[] = {"info", "warning", "error"};

QByteArray line(const Json& json) {
  // Newlines inside strings are escaped by the dump, so the one added here is the only one and can
  // serve as the separator. Invalid UTF-8 is replaced, where the default handler would throw.
  return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

std::optional<Json> object(const QByteArray& bytes) {
  if (bytes.size() > kMaxLineBytes) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad input, which the object check below
  // turns into an empty result.
  Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

std::optional<QString> text(const Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<QUrl> url(const Json& json, const char* key) {
  const auto value = text(json, key);
  if (!value) return std::nullopt;
  // Strict mode refuses malformed addresses, where the default mode would try to repair them.
  const QUrl parsed(*value, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

std::optional<int> side(const Json& json, const char* key) {
  const auto it = json.find(key);
  // Both "800" and 800.0 are refused; only a JSON integer passes.
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  // Read wide and checked before narrowing, so 5000000000 is refused instead of wrapping into some
  // valid int.
  const auto value = it->get<long long>();
  if (value < 1 || value > kMaxWindowSide) return std::nullopt;
  return static_cast<int>(value);
}

std::string encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

std::optional<LogLine> logLine(const Json& json) {
  const auto level = text(json, "level");
  const auto message = text(json, "message");
  if (!level || !message) return std::nullopt;
  LogLine log;
  bool known = false;
  for (int i = 0; i < 3; ++i) {
    if (*level == QLatin1String(kLevelNames[i])) {
      log.level = static_cast<LogLevel>(i);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  log.message = *message;
  // A log line without fields is accepted and keeps the empty object.
  if (const auto fields = json.find("fields"); fields != json.end()) {
    if (!fields->is_object()) return std::nullopt;
    for (const auto& [key, value] : fields->items()) {
      // One null, array or object among the fields rejects the whole log line, and
      // SignInWindowProcess ends the sign-in on a line it cannot decode. New kinds of field
      // therefore need both programs changed together.
      if (!value.is_string() && !value.is_boolean() && !value.is_number()) return std::nullopt;
      log.fields[key] = value;
    }
  }
  return log;
}

}  // namespace

QByteArray encodeRequest(const Request& request) {
  // The size is written unchecked; decodeRequest() refuses the request if a side is outside 1 to
  // 16384.
  return line({{"url", encoded(request.authorizationUrl)},
               {"redirect", encoded(request.redirectUrl)},
               {"width", request.size.width()},
               {"height", request.size.height()}});
}

std::optional<Request> decodeRequest(const QByteArray& bytes) {
  const auto json = object(bytes);
  if (!json) return std::nullopt;
  const auto start = url(*json, "url");
  const auto redirect = url(*json, "redirect");
  const auto width = side(*json, "width");
  const auto height = side(*json, "height");
  if (!start || !redirect || !width || !height) return std::nullopt;
  return Request{*start, *redirect, QSize(*width, *height)};
}

QByteArray encodeMessage(const Message& message) {
  struct Encoder {
    Json operator()(const LogLine& log) const {
      return {{"type", "log"},
              {"level", kLevelNames[static_cast<int>(log.level)]},
              {"message", log.message.toStdString()},
              {"fields", log.fields}};
    }
    Json operator()(const Redirect& redirect) const { return {{"type", "redirect"}, {"url", encoded(redirect.url)}}; }
    Json operator()(const Cancelled&) const { return {{"type", "cancelled"}}; }
    Json operator()(const Unavailable& unavailable) const {
      return {{"type", "unavailable"}, {"reason", unavailable.reason.toStdString()}};
    }
  };
  return line(std::visit(Encoder{}, message));
}

// An unknown type and a known type with a bad payload both fall through to the empty result at the
// end.
std::optional<Message> decodeMessage(const QByteArray& bytes) {
  const auto json = object(bytes);
  if (!json) return std::nullopt;
  const auto type = text(*json, "type");
  if (!type) return std::nullopt;
  if (*type == u"log") {
    if (auto log = logLine(*json)) return *log;
  } else if (*type == u"redirect") {
    if (auto landed = url(*json, "url")) return Redirect{*landed};
  } else if (*type == u"cancelled") {
    return Cancelled{};
  } else if (*type == u"unavailable") {
    if (auto reason = text(*json, "reason")) return Unavailable{*reason};
  }
  return std::nullopt;
}

// Path, query and fragment are left out because a redirect can carry tokens there. An address
// without a host gives just its scheme, such as "file:".
QString loggableAddress(const QUrl& url) {
  if (!url.isValid()) return QStringLiteral("invalid");
  if (url.host().isEmpty()) return url.scheme() + u':';
  return url.scheme() + QStringLiteral("://") + url.host();
}

}  // namespace tovrin::sign_in_window
