#pragma once

// What the application and the native plug-in must agree on byte for byte. Both sides include
// this header; neither may spell one of these values anywhere else.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::corvel::contract {

// Fixed namespace in front of every host-API channel; chosen so it cannot collide with the
// engine's own channels or with the plain event channel names below.
inline constexpr std::string_view kHostApiChannelPrefix = "dev.tovrin.hostapi.";
inline constexpr std::string_view kHostApiInterface = "corvel.IVpnManager.";

// Operation names, in the order the plug-in binds them.
namespace op {
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kUpdateConfiguration = "updateConfiguration";
inline constexpr std::string_view kGetCurrentState = "getCurrentState";
inline constexpr std::string_view kGetCurrentConnection = "getCurrentConnection";
inline constexpr std::string_view kClearPersistentState = "clearPersistentState";
inline constexpr std::string_view kListLaunchableRivu = "listLaunchableRivu";
}  // namespace op

// Full channel name of one operation; `suffix` is empty in this system.
inline std::string hostApiChannel(std::string_view operation, std::string_view suffix = {}) {
  std::string name;
  name.reserve(kHostApiChannelPrefix.size() + kHostApiInterface.size() + operation.size() + suffix.size());
  name.append(kHostApiChannelPrefix).append(kHostApiInterface).append(operation).append(suffix);
  return name;
}

// Event channels created by the plug-in's registration (not part of the request/reply API).
inline constexpr std::string_view kStateEventChannel = "corvel_event_channel";
inline constexpr std::string_view kQueryLogEventChannel = "corvel_event_channel_query_log";

// Custom type bytes of the host-API codec. 136 and 137 are unassigned; every other byte
// belongs to the standard codec.
namespace type {
inline constexpr std::uint8_t kAndroidPerAppMode = 129;
inline constexpr std::uint8_t kVpnManagerState = 130;
inline constexpr std::uint8_t kPlatformErrorCode = 131;
inline constexpr std::uint8_t kPlatformFieldErrorCode = 132;
inline constexpr std::uint8_t kPlatformFieldName = 133;
inline constexpr std::uint8_t kAndroidPerAppSplitConfig = 134;
inline constexpr std::uint8_t kInstalledVpnApp = 135;
inline constexpr std::uint8_t kVpnConnectionSnapshot = 138;
inline constexpr std::uint8_t kPlatformErrorResponse = 139;
inline constexpr std::uint8_t kPlatformFieldError = 140;
}  // namespace type

// Field counts of the message classes (their wire field lists).
namespace fields {
inline constexpr std::size_t kAndroidPerAppSplitConfig = 3;
inline constexpr std::size_t kInstalledVpnApp = 2;
inline constexpr std::size_t kVpnConnectionSnapshot = 7;
inline constexpr std::size_t kPlatformErrorResponse = 2;
inline constexpr std::size_t kPlatformFieldError = 2;
}  // namespace fields

// Enumerations travel as their index; the order here is the wire order.
enum class AndroidPerAppMode : std::int32_t { off = 0, allowSelectedRivu = 1, disallowSelectedRivu = 2 };
inline constexpr std::int64_t kAndroidPerAppModeCount = 3;

enum class VpnManagerState : std::int32_t {
  disconnected = 0,
  connecting = 1,
  connected = 2,
  waitingForRecovery = 3,
  recovering = 4,
  waitingForNetwork = 5,
};
inline constexpr std::int64_t kVpnManagerStateCount = 6;

enum class PlatformErrorCode : std::int32_t { unknown = 0 };
inline constexpr std::int64_t kPlatformErrorCodeCount = 1;

enum class PlatformFieldErrorCode : std::int32_t { fieldWrongValue = 0, alreadyExists = 1 };
inline constexpr std::int64_t kPlatformFieldErrorCodeCount = 2;

enum class PlatformFieldName : std::int32_t { ipAddress = 0, domain = 1, serverName = 2, dnsServers = 3 };
inline constexpr std::int64_t kPlatformFieldNameCount = 4;

// Argument checks of start: the code is the argument's text, the message "Error", no details.
namespace error {
inline constexpr std::string_view kArgumentMessage = "Error";
inline constexpr std::string_view kConnectionKeyArgNull = "connection_key_arg unexpectedly null.";
inline constexpr std::string_view kServerNameArgNull = "server_name_arg unexpectedly null.";
inline constexpr std::string_view kConfigArgNull = "config_arg unexpectedly null.";
}  // namespace error

}  // namespace tovrin::corvel::contract
