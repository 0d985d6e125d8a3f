/*
 * Converts the host API's message classes to and from positional field lists. The position of a
 * field is its only identity, so toList and fromList of a type must agree on the order, and absent
 * optional fields are sent as null to keep the later ones in place. Each fromList checks the
 * list's length first and then each field through the typed helpers, which throw HostApiTypeError
 * naming the field.
 */
#include "host_api_messages.h"

namespace tovrin::corvel_native {
namespace {

using engine::CustomEncodableValue;
using engine::EncodableList;
using engine::EncodableValue;

// Sets only a lower limit: a longer list is accepted and its extra fields are not read. It must
// run before fields are indexed.
void requireFields(const EncodableList& list, std::size_t count, const char* type) {
  if (list.size() < count) throw HostApiTypeError(std::string("Too few fields for ") + type);
}

template <class T>
EncodableValue custom(T value) {
  return CustomEncodableValue::of(std::move(value));
}

// Fails with the same error whether the value is no custom value at all or one that holds another
// type. The reference points into `v`.
template <class T>
const T& requiredCustom(const EncodableValue& v, const char* field) {
  const auto* held = v.getIf<CustomEncodableValue>();
  const T* value = held ? held->get<T>() : nullptr;
  if (!value) throw HostApiTypeError(std::string("Wrong type for field ") + field);
  return *value;
}

// Only null counts as absent; a value of the wrong type still throws.
template <class T>
std::optional<T> optionalCustom(const EncodableValue& v, const char* field) {
  if (v.isNull()) return std::nullopt;
  return requiredCustom<T>(v, field);
}

template <class T>
const T& required(const EncodableValue& v, const char* field) {
  const T* value = v.getIf<T>();
  if (!value) throw HostApiTypeError(std::string("Wrong type for field ") + field);
  return *value;
}

// An empty text is kept as a present, empty string and is not turned into nothing.
std::optional<std::string> optionalText(const EncodableValue& v, const char* field) {
  if (v.isNull()) return std::nullopt;
  return required<QString>(v, field).toStdString();
}

EncodableValue text(const std::optional<std::string>& s) {
  return s ? EncodableValue(engine::textFromUtf8(*s)) : EncodableValue();
}

template <class T>
EncodableValue optionalValue(const std::optional<T>& v) {
  return v ? EncodableValue(*v) : EncodableValue();
}

}  // namespace

EncodableList AndroidPerAppSplitConfig::toList() const {
  return {custom(mode), allowedPackages, disallowedPackages};
}

// The two package fields are checked to be lists, but their entries are taken over unchecked.
AndroidPerAppSplitConfig AndroidPerAppSplitConfig::fromList(const EncodableList& list) {
  requireFields(list, corvel::contract::fields::kAndroidPerAppSplitConfig, "AndroidPerAppSplitConfig");
  return {requiredCustom<AndroidPerAppMode>(list[0], "mode"),
          required<EncodableList>(list[1], "allowedPackages"),
          required<EncodableList>(list[2], "disallowedPackages")};
}

EncodableList installedVpnAppToList(const InstalledVpnApp& app) {
  return {engine::textFromUtf8(app.packageName), engine::textFromUtf8(app.label)};
}

InstalledVpnApp installedVpnAppFromList(const EncodableList& list) {
  requireFields(list, corvel::contract::fields::kInstalledVpnApp, "InstalledVpnApp");
  return {required<QString>(list[0], "packageName").toStdString(),
          required<QString>(list[1], "label").toStdString()};
}

// Always gives seven fields. A snapshot with nothing but a state becomes that state followed by
// six nulls.
EncodableList snapshotToList(const VpnConnectionSnapshot& s) {
  return {custom(s.state),       text(s.connectionKey),        text(s.serverName), text(s.errorStage),
          text(s.errorDomain),   optionalValue(s.errorCode), optionalValue(s.permissionPending)};
}

// Only the state is required. The other six may be null and then stay unset, but a value of the
// wrong type throws.
VpnConnectionSnapshot snapshotFromList(const EncodableList& list) {
  requireFields(list, corvel::contract::fields::kVpnConnectionSnapshot, "VpnConnectionSnapshot");
  VpnConnectionSnapshot s;
  s.state = requiredCustom<VpnManagerState>(list[0], "state");
  s.connectionKey = optionalText(list[1], "connectionKey");
  s.serverName = optionalText(list[2], "serverName");
  s.errorStage = optionalText(list[3], "errorStage");
  s.errorDomain = optionalText(list[4], "errorDomain");
  if (!list[5].isNull()) s.errorCode = required<int64_t>(list[5], "errorCode");
  if (!list[6].isNull()) s.permissionPending = required<bool>(list[6], "permissionPending");
  return s;
}

EncodableList PlatformFieldError::toList() const { return {custom(code), custom(field)}; }

PlatformFieldError PlatformFieldError::fromList(const EncodableList& list) {
  requireFields(list, corvel::contract::fields::kPlatformFieldError, "PlatformFieldError");
  return {requiredCustom<PlatformFieldErrorCode>(list[0], "code"),
          requiredCustom<PlatformFieldName>(list[1], "field")};
}

// Unset field errors are sent as null, an empty list as an empty list, so the two stay distinct
// after a round trip.
EncodableList PlatformErrorResponse::toList() const {
  return {code ? custom(*code) : EncodableValue(), fieldErrors ? EncodableValue(*fieldErrors) : EncodableValue()};
}

PlatformErrorResponse PlatformErrorResponse::fromList(const EncodableList& list) {
  requireFields(list, corvel::contract::fields::kPlatformErrorResponse, "PlatformErrorResponse");
  PlatformErrorResponse r;
  r.code = optionalCustom<PlatformErrorCode>(list[0], "code");
  // The entries are not checked here to be PlatformFieldError values.
  if (!list[1].isNull()) r.fieldErrors = required<EncodableList>(list[1], "fieldErrors");
  return r;
}

}  // namespace tovrin::corvel_native
