#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

// Interface types, numbered as the IANA ifType registry does.
namespace iftype {
inline constexpr int kOther = 1;
inline constexpr int kEthernet = 6;
inline constexpr int kPpp = 23;
inline constexpr int kLoopback = 24;
inline constexpr int kTunnel = 131;
}  // namespace iftype

struct NetworkAdapter {
  std::string name;         // the interface name, e.g. "eth0"
  std::string description;  // the kernel's kind of device ("wireguard", "tun", "bridge", ...)
  int interfaceType = iftype::kOther;
  bool up = false;
};

class AdapterScanner {
 public:
  virtual ~AdapterScanner() = default;
  // Every network interface, or nothing when the system cannot be asked.
  virtual std::optional<std::vector<NetworkAdapter>> list() = 0;
  // A dial-up connection is active: an up PPP interface.
  virtual bool hasActiveDialUp() = 0;
};

std::unique_ptr<AdapterScanner> createSystemAdapterScanner();

}  // namespace tovrin::platform

namespace tovrin::platform::netlink {
// The interface type of a Linux hardware type (ARPHRD_*): PPP is 23, every tunnel kind
// (tun, WireGuard, ipip, sit, GRE) is 131.
int interfaceTypeForHardware(unsigned hardwareType);
// Up means administratively up with a running link (IFF_UP and IFF_RUNNING).
bool isUpFromFlags(unsigned flags);
}  // namespace tovrin::platform::netlink
