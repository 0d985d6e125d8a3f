/*
 * Converts the host API's messages to and from positional field lists, and gives them text forms
 * and hashes. The codec calls toList when writing and decode when reading; nested enums and
 * messages arrive in decode already turned into typed custom values, so decode checks types and
 * does not parse indexes. A field's place in the list is its only identity, so toList and decode
 * must agree on the order. Any mismatch ends in a CodecError that names the message and the field.
 */
#include "corvel/models/host_api_messages.h"

#include <engine/standard_codec.h>

#include <QHash>
#include <QHashFunctions>

namespace tovrin::corvel {

namespace {

using engine::CodecError;
using engine::EncodableList;
using engine::EncodableValue;

// Builds texts such as "VpnConnectionSnapshot.errorCode: not an integer". Being noreturn, it lets
// the helpers below use a pointer after the null check and end without a return.
[[noreturn]] void fail(const char* type, const char* field, const char* why) {
  throw CodecError(std::string(type) + "." + field + ": " + why);
}

// Checks the length against the full field count, not against index. One successful call therefore
// proves that every index below count is valid, and decoders rely on this when they index the list
// directly afterwards. Longer lists are accepted and the extra elements ignored. The returned
// reference points into fields.
const EncodableValue& at(const EncodableList& fields, std::size_t count, std::size_t index, const char* type) {
  if (fields.size() < count) fail(type, "fields", "field list too short");
  return fields[index];
}

// Expects a custom value that the codec has already typed; a bare integer fails as "wrong type".
// Nothing here is specific to enums, and PlatformErrorResponse::decode uses it for a message type
// as well.
template <class E>
E requiredEnum(const EncodableValue& v, const char* type, const char* field) {
  const auto* custom = v.getIf<engine::CustomEncodableValue>();
  const E* value = custom == nullptr ? nullptr : custom->get<E>();
  if (value == nullptr) fail(type, field, v.isNull() ? "required value is null" : "wrong type");
  return *value;
}

// Only null counts as absent. A value of the wrong type still throws, so bad data is not mistaken
// for a missing field.
template <class E>
std::optional<E> optionalEnum(const EncodableValue& v, const char* type, const char* field) {
  if (v.isNull()) return std::nullopt;
  return requiredEnum<E>(v, type, field);
}

QString requiredText(const EncodableValue& v, const char* type, const char* field) {
  if (const auto* s = v.getIf<QString>()) return *s;
  fail(type, field, v.isNull() ? "required value is null" : "not a text");
}

std::optional<QString> optionalText(const EncodableValue& v, const char* type, const char* field) {
  if (v.isNull()) return std::nullopt;
  return requiredText(v, type, field);
}

// One null or non-text element rejects the whole list, and the error names the field rather than
// the element. An empty list is valid.
QStringList requiredTextList(const EncodableValue& v, const char* type, const char* field) {
  const auto* list = v.getIf<EncodableList>();
  if (list == nullptr) fail(type, field, v.isNull() ? "required value is null" : "not a list");
  QStringList out;
  out.reserve(static_cast<qsizetype>(list->size()));
  for (const EncodableValue& e : *list) out.append(requiredText(e, type, field));
  return out;
}

EncodableValue textList(const QStringList& values) {
  EncodableList out;
  out.reserve(static_cast<std::size_t>(values.size()));
  for (const QString& v : values) out.emplace_back(v);
  return out;
}

// Absent becomes null, so the field still takes up its slot in the list.
template <class T>
EncodableValue optional(const std::optional<T>& v) {
  return v ? EncodableValue(*v) : EncodableValue();
}

template <class E>
EncodableValue optionalEnumValue(const std::optional<E>& v) {
  return v ? toEncodable(*v) : EncodableValue();
}

// Mixes the value into the running seed, so the result depends on the order of the calls as well
// as on the values.
template <class T>
void combine(size_t& seed, const T& v) {
  seed = QtPrivate::QHashCombine()(seed, v);
}

// An absent value mixes in a 0 instead of being skipped. Without that, the same text in
// connectionKey alone or in serverName alone would give the same hash.
template <class T>
void combine(size_t& seed, const std::optional<T>& v) {
  if (v) {
    combine(seed, *v);
  } else {
    combine(seed, 0);
  }
}

// Hashes the underlying number as an int, so the enums need no qHash of their own.
template <class E>
  requires std::is_enum_v<E>
void combineEnum(size_t& seed, E v) {
  combine(seed, static_cast<int>(v));
}

QString qualified(const char* enumName, const char* valueName) {
  return QLatin1String(enumName) + QLatin1Char('.') + QLatin1String(valueName);
}

}  // namespace

QString textForm(AndroidPerAppMode value) {
  switch (value) {
    case AndroidPerAppMode::off: return qualified("AndroidPerAppMode", "off");
    case AndroidPerAppMode::allowSelectedRivu: return qualified("AndroidPerAppMode", "allowSelectedRivu");
    case AndroidPerAppMode::disallowSelectedRivu: return qualified("AndroidPerAppMode", "disallowSelectedRivu");
  }
  // Only a number outside the enumerators gets here, and it gives a null string.
  return {};
}

QString textForm(VpnManagerState value) {
  switch (value) {
    case VpnManagerState::disconnected: return qualified("VpnManagerState", "disconnected");
    case VpnManagerState::connecting: return qualified("VpnManagerState", "connecting");
    case VpnManagerState::connected: return qualified("VpnManagerState", "connected");
    case VpnManagerState::waitingForRecovery: return qualified("VpnManagerState", "waitingForRecovery");
    case VpnManagerState::recovering: return qualified("VpnManagerState", "recovering");
    case VpnManagerState::waitingForNetwork: return qualified("VpnManagerState", "waitingForNetwork");
  }
  return {};
}

QString textForm(PlatformErrorCode) { return qualified("PlatformErrorCode", "unknown"); }

QString textForm(PlatformFieldErrorCode value) {
  // Anything other than fieldWrongValue is shown as alreadyExists.
  return value == PlatformFieldErrorCode::fieldWrongValue ? qualified("PlatformFieldErrorCode", "fieldWrongValue")
                                                          : qualified("PlatformFieldErrorCode", "alreadyExists");
}

QString textForm(PlatformFieldName value) {
  switch (value) {
    case PlatformFieldName::ipAddress: return qualified("PlatformFieldName", "ipAddress");
    case PlatformFieldName::domain: return qualified("PlatformFieldName", "domain");
    case PlatformFieldName::serverName: return qualified("PlatformFieldName", "serverName");
    case PlatformFieldName::dnsServers: return qualified("PlatformFieldName", "dnsServers");
  }
  return {};
}

// Slots: 0 mode, 1 allowed packages, 2 disallowed packages. Both lists are written whatever the
// mode is.
EncodableList AndroidPerAppSplitConfig::toList() const {
  return {toEncodable(mode), textList(allowedPackages), textList(disallowedPackages)};
}

AndroidPerAppSplitConfig AndroidPerAppSplitConfig::decode(const EncodableList& f) {
  constexpr auto n = ::tovrin::corvel::contract::fields::kAndroidPerAppSplitConfig;
  constexpr const char* t = "AndroidPerAppSplitConfig";
  // Braced initialisers are evaluated from left to right, so with several bad fields the first one
  // in list order is reported.
  return {requiredEnum<AndroidPerAppMode>(at(f, n, 0, t), t, "mode"),
          requiredTextList(at(f, n, 1, t), t, "allowedPackages"),
          requiredTextList(at(f, n, 2, t), t, "disallowedPackages")};
}

EncodableList InstalledVpnApp::toList() const { return {EncodableValue(packageName), EncodableValue(label)}; }

InstalledVpnApp InstalledVpnApp::decode(const EncodableList& f) {
  constexpr auto n = ::tovrin::corvel::contract::fields::kInstalledVpnApp;
  constexpr const char* t = "InstalledVpnApp";
  return {requiredText(at(f, n, 0, t), t, "packageName"), requiredText(at(f, n, 1, t), t, "label")};
}

// Always seven slots, with null for each absent optional. Dropping one would shift the fields
// after it: without a connection key, the server name would be read as the key.
EncodableList VpnConnectionSnapshot::toList() const {
  return {toEncodable(state),     optional(connectionKey), optional(serverName),       optional(errorStage),
          optional(errorDomain),  optional(errorCode),     optional(permissionPending)};
}

VpnConnectionSnapshot VpnConnectionSnapshot::decode(const EncodableList& f) {
  constexpr auto n = ::tovrin::corvel::contract::fields::kVpnConnectionSnapshot;
  constexpr const char* t = "VpnConnectionSnapshot";
  VpnConnectionSnapshot s;
  // This at call must stay first: its length check is what makes the direct accesses f[1] to f[6]
  // below valid.
  s.state = requiredEnum<VpnManagerState>(at(f, n, 0, t), t, "state");
  s.connectionKey = optionalText(f[1], t, "connectionKey");
  s.serverName = optionalText(f[2], t, "serverName");
  s.errorStage = optionalText(f[3], t, "errorStage");
  s.errorDomain = optionalText(f[4], t, "errorDomain");
  if (!f[5].isNull()) {
    // Uses integer() where the other fields ask for one exact type, then keeps the number as the
    // optional's value.
    const auto code = f[5].integer();
    if (!code) fail(t, "errorCode", "not an integer");
    s.errorCode = *code;
  }
  if (!f[6].isNull()) {
    // Only a real bool is accepted; a 0 or 1 sent as an integer throws.
    const auto* flag = f[6].getIf<bool>();
    if (flag == nullptr) fail(t, "permissionPending", "not a flag");
    s.permissionPending = *flag;
  }
  return s;
}

EncodableList PlatformFieldError::toList() const { return {toEncodable(code), toEncodable(field)}; }

PlatformFieldError PlatformFieldError::decode(const EncodableList& f) {
  constexpr auto n = ::tovrin::corvel::contract::fields::kPlatformFieldError;
  constexpr const char* t = "PlatformFieldError";
  return {requiredEnum<PlatformFieldErrorCode>(at(f, n, 0, t), t, "code"),
          requiredEnum<PlatformFieldName>(at(f, n, 1, t), t, "field")};
}

EncodableList PlatformErrorResponse::toList() const {
  // Starts as null and is replaced only if a list is present, so "no list" and "an empty list"
  // stay different on the wire. The decoder keeps the same distinction.
  EncodableValue errors;
  if (fieldErrors) {
    EncodableList list;
    for (const PlatformFieldError& e : *fieldErrors) list.push_back(toEncodable(e));
    errors = std::move(list);
  }
  return {optionalEnumValue(code), std::move(errors)};
}

PlatformErrorResponse PlatformErrorResponse::decode(const EncodableList& f) {
  constexpr auto n = ::tovrin::corvel::contract::fields::kPlatformErrorResponse;
  constexpr const char* t = "PlatformErrorResponse";
  PlatformErrorResponse r;
  // The length check in at covers slot 1 too, which is read directly below.
  r.code = optionalEnum<PlatformErrorCode>(at(f, n, 0, t), t, "code");
  if (!f[1].isNull()) {
    const auto* list = f[1].getIf<EncodableList>();
    if (list == nullptr) fail(t, "fieldErrors", "not a list");
    std::vector<PlatformFieldError> errors;
    // Each element has to be a PlatformFieldError already built by the codec; a null or any other
    // type rejects the whole response.
    for (const EncodableValue& e : *list) errors.push_back(requiredEnum<PlatformFieldError>(e, t, "fieldErrors"));
    r.fieldErrors = std::move(errors);
  }
  return r;
}

// The fields are mixed in declaration order, and the two package lists separately, so moving a
// package from one list to the other normally changes the hash.
size_t qHash(const AndroidPerAppSplitConfig& v, size_t seed) {
  combineEnum(seed, v.mode);
  combine(seed, v.allowedPackages);
  combine(seed, v.disallowedPackages);
  return seed;
}

size_t qHash(const InstalledVpnApp& v, size_t seed) {
  combine(seed, v.packageName);
  combine(seed, v.label);
  return seed;
}

// All seven fields take part, and the absent ones go through the optional overload of combine.
size_t qHash(const VpnConnectionSnapshot& v, size_t seed) {
  combineEnum(seed, v.state);
  combine(seed, v.connectionKey);
  combine(seed, v.serverName);
  combine(seed, v.errorStage);
  combine(seed, v.errorDomain);
  combine(seed, v.errorCode);
  combine(seed, v.permissionPending);
  return seed;
}

size_t qHash(const PlatformFieldError& v, size_t seed) {
  combineEnum(seed, v.code);
  combineEnum(seed, v.field);
  return seed;
}

size_t qHash(const PlatformErrorResponse& v, size_t seed) {
  // Written out because the optional overload of combine would pass the enum itself on, while
  // combineEnum hashes its number.
  if (v.code) {
    combineEnum(seed, *v.code);
  } else {
    combine(seed, 0);
  }
  if (v.fieldErrors) {
    // Each error is hashed on its own and then mixed in, so their order counts. An empty list
    // leaves the seed as it is, whereas an absent list mixes in a 0.
    for (const PlatformFieldError& e : *v.fieldErrors) combine(seed, qHash(e));
  } else {
    combine(seed, 0);
  }
  return seed;
}

}  // namespace tovrin::corvel
