/*
 * Declares the message types that cross the host API and their conversions to and from field
 * lists. The codec calls these conversions when it writes or reads a custom value, and a
 * HostApiTypeError thrown by them is how a malformed list is reported. The types that belong to
 * the manager interface are converted by free functions, which leaves that interface free of
 * encoding types.
 */
#pragma once

#include "ivpn_manager.h"

#include "corvel/host_api_contract.h"
#include "engine/encodable_value.h"

#include <optional>

namespace tovrin::corvel_native {

using AndroidPerAppMode = corvel::contract::AndroidPerAppMode;
using PlatformErrorCode = corvel::contract::PlatformErrorCode;
using PlatformFieldErrorCode = corvel::contract::PlatformFieldErrorCode;
using PlatformFieldName = corvel::contract::PlatformFieldName;

// The contract's message classes as the plug-in reads and writes them. Each converts to and
// from its field list; fromList throws HostApiTypeError for a list of the wrong shape.

class HostApiTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AndroidPerAppSplitConfig {
 public:
  AndroidPerAppMode mode = AndroidPerAppMode::off;
  // Held in their encoded form, so the entries have not been checked to be text.
  engine::EncodableList allowedPackages;
  engine::EncodableList disallowedPackages;

  engine::EncodableList toList() const;
  static AndroidPerAppSplitConfig fromList(const engine::EncodableList& list);
  bool operator==(const AndroidPerAppSplitConfig&) const = default;
};

engine::EncodableList installedVpnAppToList(const InstalledVpnApp& app);
InstalledVpnApp installedVpnAppFromList(const engine::EncodableList& list);

engine::EncodableList snapshotToList(const VpnConnectionSnapshot& snapshot);
VpnConnectionSnapshot snapshotFromList(const engine::EncodableList& list);

struct PlatformFieldError {
  PlatformFieldErrorCode code = PlatformFieldErrorCode::fieldWrongValue;
  PlatformFieldName field = PlatformFieldName::ipAddress;

  engine::EncodableList toList() const;
  static PlatformFieldError fromList(const engine::EncodableList& list);
  bool operator==(const PlatformFieldError&) const = default;
};

struct PlatformErrorResponse {
  // Unset and null on the wire are the same thing, for both fields.
  std::optional<PlatformErrorCode> code;
  std::optional<engine::EncodableList> fieldErrors;  // custom values holding PlatformFieldError

  engine::EncodableList toList() const;
  static PlatformErrorResponse fromList(const engine::EncodableList& list);
  bool operator==(const PlatformErrorResponse&) const = default;
};

}  // namespace tovrin::corvel_native
