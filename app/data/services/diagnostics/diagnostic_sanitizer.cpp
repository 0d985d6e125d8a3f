/*
 * Rebuilds diagnostic JSON from an allow-list: the sanitize methods start from an empty object and
 * copy in known keys whose values pass a type, range or pattern test, so unknown input can't slip
 * through. Events and contexts both hand their nested network object to one shared routine,
 * passing a reference time for when it carries none. Two further methods work on a whole report
 * payload: one detects newer fields, the other strips a copy down to an older shape. The current
 * time is an argument throughout, and no mutable state is kept between calls.
 */
#include "data/services/diagnostics/diagnostic_sanitizer.h"

#include "common/crypto/uuid.h"
#include "common/text/text.h"

#include <QChar>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tovrin {
namespace {

using std::string_view;

// These limits are inclusive and count bytes. A longer value is never cut to fit: its key is left
// out, or takes a default where the output must have one.
constexpr std::size_t kIdentifierMax = 96;
constexpr std::size_t kOperationMax = 64;
constexpr std::size_t kTargetMax = 64;
constexpr std::size_t kLocaleMax = 16;
constexpr std::size_t kAppFieldMax = 32;
constexpr std::size_t kOsVersionMax = 64;
constexpr std::size_t kModelMax = 96;
constexpr std::size_t kManufacturerMax = 48;
// Counted in code points, unlike the byte limits above, because operator names may hold non-ASCII
// text.
constexpr qsizetype kOperatorMaxCodePoints = 80;
constexpr std::int64_t kCountMax = 64;
// One hour in milliseconds. A longer duration is dropped from the event, not clamped.
constexpr std::int64_t kDurationMaxMs = 3'600'000;
// 14 hours either side of UTC; the same bound is negated for the lower end.
constexpr std::int64_t kUtcOffsetMaxMinutes = 840;

// The one set that decides whether an event survives: a name outside it rejects the whole event,
// while an unlisted value in the other event sets only loses its own key. Matching is exact, so
// case matters.
constexpr std::array<string_view, 8> kEventNames = {"api_request",   "connection", "vpn_state",   "network_change",
                                                    "app_lifecycle", "support",    "user_action", "diagnostic_check"};
constexpr std::array<string_view, 12> kStages = {"dns",    "tcp",    "tls",        "auth",    "api",    "tunnel",
                                                 "connect", "stop", "cancel", "permission", "profile", "unknown"};
constexpr std::array<string_view, 6> kOutcomes = {"started", "succeeded", "failed", "cancelled", "timeout", "unknown"};
constexpr std::array<string_view, 5> kNetworkTypes = {"wifi", "cellular", "ethernet", "none", "unknown"};
constexpr std::array<string_view, 5> kProtocols = {"http2", "http3", "h2", "h3", "quic"};
// Differs from the network types: "vpn" and "other" are valid only here, "unknown" only there.
constexpr std::array<string_view, 6> kTransports = {"wifi", "cellular", "ethernet", "vpn", "other", "none"};
constexpr std::array<string_view, 3> kOperatorSources = {"android_active_data", "android_default_data", "unknown"};
constexpr std::array<string_view, 2> kSelectionModes = {"manual", "smart"};
constexpr std::array<string_view, 6> kVpnStates = {"disconnected",        "connecting", "connected",
                                                   "waiting_for_recovery", "recovering", "waiting_for_network"};
constexpr std::array<string_view, 5> kPlatforms = {"ios", "android", "macos", "windows", "linux"};

template <std::size_t N>
bool oneOf(const std::string& value, const std::array<string_view, N>& set) {
  for (string_view s : set) {
    if (value == s) return true;
  }
  return false;
}

// The pointer refers to the string inside `object`, so it holds only while that object lives and
// the value is not changed. Null covers both a missing key and a value of another type, which lets
// callers test once.
const std::string* textAt(const Json& object, string_view key) {
  const Json* v = json::find(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The integer at `key` when it is one (a real number is not) and lies in [lo, hi].
std::optional<std::int64_t> intIn(const Json& object, string_view key, std::int64_t lo, std::int64_t hi) {
  const Json* v = json::find(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  std::int64_t n = 0;
  // The JSON library stores non-negative parsed integers as unsigned. Values above the signed
  // maximum are refused before the cast, since they would otherwise turn negative and could pass a
  // range with a negative lower bound.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else {
    n = v->get<std::int64_t>();
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentifierChar(char c) { return isAlnum(c) || c == '_' || c == '.' || c == '-'; }
bool isModelChar(char c) {
  return isAlnum(c) || c == '_' || c == '.' || c == ',' || c == ' ' || c == '(' || c == ')' || c == '-';
}

// The ASCII patterns are tested on the UTF-8 bytes: any other byte fails them, so the byte length
// equals the UTF-16 length whenever the pattern holds.
template <class Pred>
bool allOf(string_view s, std::size_t max, Pred pred) {
  // Empty text fails, so no pattern built on this needs its own emptiness test.
  if (s.empty() || s.size() > max) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool isIdentifier(string_view s, std::size_t max) { return allOf(s, max, isIdentifierChar); }

// Dots and hyphens may appear inside but not at either end: "a-b.example" passes, "-a" and "a." do
// not. A colon or slash fails, so a port or a path never gets through with the name.
bool isHost(string_view s, std::size_t max) {
  if (s.empty() || s.size() > max || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}


// Letters are folded to upper case for the test only, so lower-case ids are accepted and callers
// keep the original spelling. I, L, O and U are outside the ULID alphabet.
bool isUlidChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

bool isUlidBytes(string_view s) { return s.size() == 26 && allOf(s, 26, isUlidChar); }

// Broader than control characters: invisible format characters, private-use and unassigned code
// points count too.
bool hasControlCharacter(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    char32_t cp = s[i].unicode();
    // A valid surrogate pair is joined and judged as one code point, with the extra step skipping
    // its second half. A lone surrogate is not joined, falls into the surrogate category and fails
    // the text.
    if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
      ++i;
    }
    switch (QChar::category(cp)) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Other_Surrogate:
      case QChar::Other_PrivateUse:
      case QChar::Other_NotAssigned:
        return true;
      default:
        break;
    }
  }
  return false;
}

// The copy helpers from here on share one rule: a missing key, a wrong type or a refused value
// leaves `out` untouched, so absence is the only sign of rejection.
template <std::size_t N>
void copyEnum(const Json& in, Json& out, const char* key, const std::array<string_view, N>& set) {
  if (const std::string* v = textAt(in, key); v && oneOf(*v, set)) out[key] = *v;
}

void copyIdentifier(const Json& in, Json& out, const char* key, std::size_t max) {
  if (const std::string* v = textAt(in, key); v && isIdentifier(*v, max)) out[key] = *v;
}

void copyInt(const Json& in, Json& out, const char* key, std::int64_t lo, std::int64_t hi) {
  if (auto v = intIn(in, key, lo, hi)) out[key] = *v;
}

void copyBool(const Json& in, Json& out, const char* key) {
  if (const Json* v = json::find(in, key); v && v->is_boolean()) out[key] = v->get<bool>();
}

// A static object, so that a reference to it can be returned and outlive the call.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// Lets callers read fields without checking for null or non-object input. The result may alias
// `value`, so it must not outlive it.
const Json& objectOrEmpty(const Json* value) { return value && value->is_object() ? *value : emptyObject(); }

// The smallest event that still has a time and an allowed name; used to keep an event list from
// ending up empty.
Json supportEvent(Instant now) {
  Json e = Json::object();
  e["at"] = DiagnosticSanitizer::formatTime(now);
  e["name"] = "support";
  return e;
}

}  // namespace

std::string DiagnosticSanitizer::formatTime(Instant t) { return t.toIso8601().toStdString(); }

// Gives none for a non-string as well as for text the parser refuses, so callers can pass any JSON
// value straight in.
std::optional<Instant> DiagnosticSanitizer::parseTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return Instant::parseIso8601(QString::fromStdString(value.get_ref<const std::string&>()), Instant::NoZone::Local);
}

bool DiagnosticSanitizer::isUuid(QStringView text) { return crypto::isUuid(text); }
// Converting to UTF-8 first means a non-ASCII character becomes bytes that the alphabet test
// refuses.
bool DiagnosticSanitizer::isUlid(QStringView text) { return isUlidBytes(text.toUtf8().toStdString()); }
// Exactly 64 lower-case hexadecimal digits; upper case fails.
bool DiagnosticSanitizer::isOwner(QStringView text) {
  if (text.size() != 64) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

std::optional<Json> DiagnosticSanitizer::sanitizeEvent(const Json& event, Instant now, std::chrono::seconds lookback) {
  if (!event.is_object()) return std::nullopt;
  const std::string* name = textAt(event, "name");
  if (!name || !oneOf(*name, kEventNames)) return std::nullopt;
  Instant at = now;
  // A missing or non-string time means the event happened now, but a string that can't be parsed
  // rejects the event instead of giving it a false time.
  if (const Json* given = json::find(event, "at"); given && given->is_string()) {
    auto parsed = parseTime(*given);
    if (!parsed) return std::nullopt;
    at = *parsed;
  }
  // Both ends are inclusive. With a lookback of 1800 s, an event exactly 1800 s old stays and one
  // 1801 s old is refused. The future side allows kFutureTolerance.
  if (at < now - lookback || at > now + kFutureTolerance) return std::nullopt;

  Json out = Json::object();
  // Written from the parsed instant, so stored times share one format whatever form the caller
  // used.
  out["at"] = formatTime(at);
  out["name"] = *name;
  copyEnum(event, out, "stage", kStages);
  copyEnum(event, out, "outcome", kOutcomes);
  copyEnum(event, out, "network_type", kNetworkTypes);
  copyEnum(event, out, "protocol", kProtocols);
  for (const char* key : {"attempt_id", "request_id"}) {
    if (const std::string* v = textAt(event, key); v && crypto::isUuid(std::string_view(*v))) out[key] = *v;
  }
  if (const std::string* v = textAt(event, "server_id"); v && isUlidBytes(*v)) out["server_id"] = *v;
  copyIdentifier(event, out, "error_code", kIdentifierMax);
  copyIdentifier(event, out, "native_error_domain", kIdentifierMax);
  copyIdentifier(event, out, "operation", kOperationMax);
  // The event's own time is the reference, not `now`, so an undated network observation in an
  // older event is dated with that event.
  if (const Json* network = json::find(event, "network"); network && network->is_object()) {
    out["network"] = sanitizeNetwork(*network, at);
  }
  copyEnum(event, out, "selection_mode", kSelectionModes);
  if (const std::string* v = textAt(event, "target"); v && isHost(*v, kTargetMax)) out["target"] = *v;
  copyInt(event, out, "count", 0, kCountMax);
  // Out-of-range codes are dropped: 599 stays, 600 leaves the key out.
  copyInt(event, out, "http_status", 100, 599);
  copyBool(event, out, "anti_dpi_enabled");
  copyInt(event, out, "duration_ms", 0, kDurationMaxMs);
  copyInt(event, out, "native_error_code", std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max());
  return out;
}

// Four keys are always present. An empty input yields type "unknown", an empty transports list,
// `observed_at` equal to `reference`, and operator_source "unknown". The VPN flag and operator
// names appear only when valid.
Json DiagnosticSanitizer::sanitizeNetwork(const Json& network, Instant reference) {
  const Json& in = objectOrEmpty(&network);
  Json out = Json::object();
  const std::string* type = textAt(in, "type");
  out["type"] = type && oneOf(*type, kNetworkTypes) ? *type : std::string("unknown");
  Json transports = Json::array();
  if (const Json* list = json::find(in, "transports"); list && list->is_array()) {
    for (const Json& t : *list) {
      if (!t.is_string() || !oneOf(t.get_ref<const std::string&>(), kTransports)) continue;
      // Keeps first-seen order without repeats: "wifi", "wifi", "bluetooth", "vpn" becomes "wifi",
      // "vpn". The list can thus never grow beyond the size of the allowed set.
      if (std::find(transports.begin(), transports.end(), t) == transports.end()) transports.push_back(t);
    }
  }
  out["transports"] = std::move(transports);
  copyBool(in, out, "vpn_active");
  std::optional<Instant> observed;
  if (const Json* v = json::find(in, "observed_at")) observed = parseTime(*v);
  out["observed_at"] = formatTime(observed.value_or(reference));
  const std::string* source = textAt(in, "operator_source");
  out["operator_source"] = source && oneOf(*source, kOperatorSources) ? *source : std::string("unknown");
  for (const char* key : {"operator_name", "registered_operator_name"}) {
    if (const Json* v = json::find(in, key)) {
      if (auto name = sanitizeOperator(*v)) out[key] = name->toStdString();
    }
  }
  return out;
}

std::optional<QString> DiagnosticSanitizer::sanitizeOperator(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString trimmed = text::trim(QString::fromStdString(value.get_ref<const std::string&>()));
  // Tested after trimming, so outer spaces don't use up the limit and blank text gives none. A
  // character outside the basic plane takes two QString units but counts once.
  if (trimmed.isEmpty() || text::codePointLength(trimmed) > kOperatorMaxCodePoints || hasControlCharacter(trimmed)) {
    return std::nullopt;
  }
  return trimmed;
}

// Nothing is defaulted here: an invalid or absent field is simply missing from the result, and
// non-object input gives an empty object.
Json DiagnosticSanitizer::sanitizeContext(const Json& context, Instant reference) {
  const Json& in = objectOrEmpty(&context);
  Json out = Json::object();
  copyEnum(in, out, "network_type", kNetworkTypes);
  copyBool(in, out, "internet_available");
  const Json* start = json::find(in, "window_start");
  const Json* end = json::find(in, "window_end");
  if (start && end) {
    auto s = parseTime(*start);
    auto e = parseTime(*end);
    // The window is kept as a pair or not at all, and only in order; equal ends are allowed. The
    // original strings are copied, which is sound because parsing succeeds only for strings.
    if (s && e && *s <= *e) {
      out["window_start"] = *start;
      out["window_end"] = *end;
    }
  }
  if (const Json* network = json::find(in, "network"); network && network->is_object()) {
    out["network"] = sanitizeNetwork(*network, reference);
  }
  if (const Json* v = json::find(in, "user_reported_operator")) {
    if (auto name = sanitizeOperator(*v)) out["user_reported_operator"] = name->toStdString();
  }
  copyEnum(in, out, "vpn_state", kVpnStates);
  copyEnum(in, out, "selection_mode", kSelectionModes);
  if (const std::string* v = textAt(in, "selected_server_id"); v && isUlidBytes(*v)) out["selected_server_id"] = *v;
  copyIdentifier(in, out, "locale", kLocaleMax);
  copyInt(in, out, "utc_offset_minutes", -kUtcOffsetMaxMinutes, kUtcOffsetMaxMinutes);
  return out;
}

// Version, build and platform are always filled, with "0" and "windows" as fallbacks; the rest are
// optional. A 33-character version therefore becomes "0", while a 33-character sdk_version
// disappears.
Json DiagnosticSanitizer::sanitizeMetadata(const Json& payload) {
  const Json* appIn = payload.is_object() ? json::find(payload, "app") : nullptr;
  const Json* deviceIn = payload.is_object() ? json::find(payload, "device") : nullptr;
  const Json& app = objectOrEmpty(appIn);
  const Json& device = objectOrEmpty(deviceIn);

  Json appOut = Json::object();
  for (const char* key : {"version", "build"}) {
    const std::string* v = textAt(app, key);
    appOut[key] = v && isIdentifier(*v, kAppFieldMax) ? *v : std::string("0");
  }
  copyIdentifier(app, appOut, "sdk_version", kAppFieldMax);

  Json deviceOut = Json::object();
  const std::string* platform = textAt(device, "platform");
  deviceOut["platform"] = platform && oneOf(*platform, kPlatforms) ? *platform : std::string("windows");
  copyIdentifier(device, deviceOut, "os_version", kOsVersionMax);
  // Model and manufacturer use the wider character set, since such names may contain spaces,
  // commas or parentheses that an identifier refuses.
  if (const std::string* v = textAt(device, "model"); v && allOf(*v, kModelMax, isModelChar)) deviceOut["model"] = *v;
  if (const std::string* v = textAt(device, "manufacturer"); v && allOf(*v, kManufacturerMax, isModelChar)) {
    deviceOut["manufacturer"] = *v;
  }

  Json out = Json::object();
  out["app"] = std::move(appOut);
  out["device"] = std::move(deviceOut);
  return out;
}

// Works on a copy, so the caller's payload stays whole. Input is not sanitised again: parts of an
// unexpected type pass through unchanged.
Json DiagnosticSanitizer::legacyProjection(const Json& payload, Instant now) {
  Json out = payload;
  if (!out.is_object()) return out;
  if (auto it = out.find("context"); it != out.end() && it->is_object()) {
    Json kept = Json::object();
    for (auto& [key, value] : it->items()) {
      // Moving the values out is fine because the whole context object is replaced right after the
      // loop.
      if (key == "network_type" || key == "internet_available") kept[key] = std::move(value);
    }
    *it = std::move(kept);
  }
  if (auto it = out.find("device"); it != out.end() && it->is_object()) it->erase("manufacturer");
  if (auto it = out.find("events"); it != out.end() && it->is_array()) {
    Json kept = Json::array();
    for (Json& e : *it) {
      if (e.is_object()) {
        const std::string* name = textAt(e, "name");
        // These two event kinds go entirely; others only lose the listed keys. A user_action
        // followed by an api_request with http_status 500 and duration_ms 20 leaves one
        // api_request with its duration.
        if (name && (*name == "user_action" || *name == "diagnostic_check")) continue;
        for (const char* key : {"network", "anti_dpi_enabled", "selection_mode", "target", "count", "http_status"}) {
          e.erase(key);
        }
      }
      kept.push_back(std::move(e));
    }
    // Reached when every event was removed, and also when the list was empty to begin with.
    if (kept.empty()) kept.push_back(supportEvent(now));
    *it = std::move(kept);
  }
  return out;
}

// Presence of a key is enough, whatever its value, even null. Stops at the first match; a payload
// that is not an object has none.
bool DiagnosticSanitizer::hasNewMetadata(const Json& payload) {
  if (!payload.is_object()) return false;
  if (const Json* context = json::find(payload, "context"); context && context->is_object()) {
    for (const char* key : {"window_start", "window_end", "network", "user_reported_operator", "vpn_state",
                            "selection_mode", "selected_server_id", "locale", "utc_offset_minutes"}) {
      if (context->contains(key)) return true;
    }
  }
  if (const Json* device = json::find(payload, "device"); device && device->is_object() &&
                                                           device->contains("manufacturer")) {
    return true;
  }
  if (const Json* events = json::find(payload, "events"); events && events->is_array()) {
    for (const Json& e : *events) {
      if (!e.is_object()) continue;
      if (e.contains("network") || e.contains("anti_dpi_enabled") || e.contains("selection_mode")) return true;
      const std::string* name = textAt(e, "name");
      if (name && (*name == "user_action" || *name == "diagnostic_check")) return true;
    }
  }
  return false;
}

}  // namespace tovrin
