#pragma once

#include "platform/adapters.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::platform {

// The kinds of network a device can be on, as the connectivity facility reports them.
enum class ConnectivityKind { wifi, mobile, ethernet, vpn, bluetooth, other, none };

// One interface with the facts the classification needs beyond the adapter list.
struct LinkFacts {
  NetworkAdapter adapter;
  bool wireless = false;   // a Wi-Fi device
  bool wwan = false;       // a mobile-broadband modem
  bool bluetooth = false;  // a Bluetooth network device
};

// The kinds of the interfaces that are up, each once, in the enum's order; loopback ignored;
// `none` alone when nothing is up.
std::vector<ConnectivityKind> classifyLinks(const std::vector<LinkFacts>& links);

// Which networks are up, and when that changes.
class ConnectivityMonitor {
 public:
  virtual ~ConnectivityMonitor() = default;
  // The kinds of network up now, or nothing when the system cannot be asked.
  virtual std::optional<std::vector<ConnectivityKind>> check() = 0;
  // Calls `onChange` from the calling thread's event loop whenever links or addresses change
  // (it may also call it when nothing visible changed). Replaces the earlier listener; an
  // empty function stops watching.
  virtual void watch(std::function<void()> onChange) = 0;
};

std::unique_ptr<ConnectivityMonitor> createSystemConnectivityMonitor();

}  // namespace tovrin::platform
