/*
 * Carries requests, snapshots and error replies between the application and the host plug-in as
 * plain value types. A message leaves as the field list from its toList(), or whole inside a
 * custom codec value made by toEncodable(), and is rebuilt by the static decode() of its own type.
 * PlatformErrorResponse holds a list of PlatformFieldError, so one reply can report several fields
 * at once.
 */
#pragma once

// The host API's enumerations and message classes on the application's side. Field order is
// the wire order; toList() gives the field list the codec writes, decode() checks each field.

#include <corvel/host_api_contract.h>
#include <engine/encodable_value.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin::corvel {

using ::tovrin::corvel::contract::AndroidPerAppMode;
using ::tovrin::corvel::contract::PlatformErrorCode;
using ::tovrin::corvel::contract::PlatformFieldErrorCode;
using ::tovrin::corvel::contract::PlatformFieldName;
using ::tovrin::corvel::contract::VpnManagerState;

// "VpnManagerState.connected" and the like.
QString textForm(AndroidPerAppMode value);
QString textForm(VpnManagerState value);
QString textForm(PlatformErrorCode value);
QString textForm(PlatformFieldErrorCode value);
QString textForm(PlatformFieldName value);

struct AndroidPerAppSplitConfig {
  AndroidPerAppMode mode = AndroidPerAppMode::off;
  QStringList allowedPackages;
  QStringList disallowedPackages;

  engine::EncodableList toList() const;
  static AndroidPerAppSplitConfig decode(const engine::EncodableList& fields);
  friend bool operator==(const AndroidPerAppSplitConfig&, const AndroidPerAppSplitConfig&) = default;
};

struct InstalledVpnApp {
  QString packageName;
  QString label;

  engine::EncodableList toList() const;
  static InstalledVpnApp decode(const engine::EncodableList& fields);
  friend bool operator==(const InstalledVpnApp&, const InstalledVpnApp&) = default;
};

// Everything but the state is optional, which keeps an absent value apart from an empty text, a
// zero code or false. Equality keeps them apart as well: a snapshot with errorCode 0 differs from
// one without an errorCode.
struct VpnConnectionSnapshot {
  VpnManagerState state = VpnManagerState::disconnected;
  std::optional<QString> connectionKey;
  std::optional<QString> serverName;
  std::optional<QString> errorStage;
  std::optional<QString> errorDomain;
  std::optional<std::int64_t> errorCode;
  std::optional<bool> permissionPending;

  engine::EncodableList toList() const;
  static VpnConnectionSnapshot decode(const engine::EncodableList& fields);
  friend bool operator==(const VpnConnectionSnapshot&, const VpnConnectionSnapshot&) = default;
};

struct PlatformFieldError {
  PlatformFieldErrorCode code = PlatformFieldErrorCode::fieldWrongValue;
  PlatformFieldName field = PlatformFieldName::ipAddress;

  engine::EncodableList toList() const;
  static PlatformFieldError decode(const engine::EncodableList& fields);
  friend bool operator==(const PlatformFieldError&, const PlatformFieldError&) = default;
};

struct PlatformErrorResponse {
  std::optional<PlatformErrorCode> code;
  // A missing list and an empty one are different values, and
  // PlatformException::replyFieldErrors() passes that difference on.
  std::optional<std::vector<PlatformFieldError>> fieldErrors;

  engine::EncodableList toList() const;
  static PlatformErrorResponse decode(const engine::EncodableList& fields);
  friend bool operator==(const PlatformErrorResponse&, const PlatformErrorResponse&) = default;
};

// QHash and QSet need equal values to hash alike. The defaulted operator== compares every member,
// so these hashes may depend on nothing but the members.
size_t qHash(const AndroidPerAppSplitConfig& v, size_t seed = 0);
size_t qHash(const InstalledVpnApp& v, size_t seed = 0);
size_t qHash(const VpnConnectionSnapshot& v, size_t seed = 0);
size_t qHash(const PlatformFieldError& v, size_t seed = 0);
size_t qHash(const PlatformErrorResponse& v, size_t seed = 0);

// Wraps an enumeration value or a message object as the codec's custom value.
template <class T>
engine::EncodableValue toEncodable(T value) {
  // The parameter is taken by value, so a caller's variable is copied and stays usable; the move
  // hands that copy on.
  return engine::EncodableValue(engine::CustomEncodableValue::of(std::move(value)));
}

}  // namespace tovrin::corvel
