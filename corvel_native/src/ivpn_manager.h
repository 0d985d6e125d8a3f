/*
 * Defines the interface between the host API's handlers and the object that runs the connection,
 * with the plain types they exchange. Operations report failure through their return value: an
 * optional error where there is no result, or a variant of result and error where there is one.
 */
#pragma once

#include "vpn_manager_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovrin::corvel_native {

// Declared only, as a pointer is all that is needed here; the header that defines it includes this
// one.
class AndroidPerAppSplitConfig;

// A failed manager operation. The manager's errors carry no details (null on the wire).
struct ManagerError {
  std::string code;
  std::string message;
  bool operator==(const ManagerError&) const = default;
};

// `T` must not be ManagerError itself, because the alternatives are picked by type.
template <class T>
using ErrorOr = std::variant<T, ManagerError>;

struct InstalledVpnApp {
  std::string packageName;
  std::string label;
  bool operator==(const InstalledVpnApp&) const = default;
};

struct VpnConnectionSnapshot {
  VpnManagerState state = VpnManagerState::disconnected;
  std::optional<std::string> connectionKey;
  std::optional<std::string> serverName;
  std::optional<std::string> errorStage;
  std::optional<std::string> errorDomain;
  std::optional<int64_t> errorCode;
  std::optional<bool> permissionPending;
  bool operator==(const VpnConnectionSnapshot&) const = default;
};

// The host API as the plug-in answers it. Operations run on the platform thread, one at a time.
class IVpnManager {
 public:
  virtual ~IVpnManager() = default;
  // No value returned means success. The split configuration is null when the caller gave none.
  virtual std::optional<ManagerError> start(const std::string& connectionKey,
                                            const std::string& serverName,
                                            const std::string& config,
                                            const AndroidPerAppSplitConfig* perAppSplitConfig) = 0;
  virtual std::optional<ManagerError> stop() = 0;
  // A text without a value was not given by the caller, which differs from an empty text.
  virtual std::optional<ManagerError> updateConfiguration(
      const std::optional<std::string>& serverName, const std::optional<std::string>& config,
      const AndroidPerAppSplitConfig* perAppSplitConfig) = 0;
  virtual ErrorOr<VpnManagerState> getCurrentState() = 0;
  virtual ErrorOr<VpnConnectionSnapshot> getCurrentConnection() = 0;
  virtual std::optional<ManagerError> clearPersistentState() = 0;
  virtual ErrorOr<std::vector<InstalledVpnApp>> listLaunchableRivu() = 0;
};

}  // namespace tovrin::corvel_native
