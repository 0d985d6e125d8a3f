/*
 * Reports which kinds of network link are up and signals when links or addresses change. A check
 * takes the adapter list, adds what /sys/class/net tells about each adapter, and reduces the
 * result to a short ordered list of kinds. Watching runs apart from that on a netlink socket whose
 * messages are thrown away: they only say that something changed, and the listener has to check
 * again for the new state. The notifier needs a running Qt event loop in the thread that started
 * the watch.
 */
#include "platform/connectivity.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tovrin::platform {

namespace {

// The order of the result. classifyLinks copies out only kinds found here, so one left out would
// vanish from its answer.
constexpr std::array<ConnectivityKind, 7> kOrder = {
    ConnectivityKind::wifi, ConnectivityKind::mobile, ConnectivityKind::ethernet, ConnectivityKind::vpn,
    ConnectivityKind::bluetooth, ConnectivityKind::other, ConnectivityKind::none};

// Link kinds that carry a wired uplink (containers and VMs see their uplink as veth).
bool isWiredKind(const std::string& kind) {
  // An empty kind is what a physical card gives. Other virtual Ethernet links, such as a bridge,
  // fail this test and end up as "other".
  return kind.empty() || kind == "veth" || kind == "vlan" || kind == "macvlan" || kind == "bond" || kind == "team";
}

bool isTunnelKind(const std::string& kind) { return kind == "tun" || kind == "wireguard"; }

// The first match wins. Wi-Fi cards also report Ethernet hardware, so the sysfs facts must be
// tested before the interface type.
ConnectivityKind kindOf(const LinkFacts& link) {
  const auto& a = link.adapter;
  if (link.bluetooth) return ConnectivityKind::bluetooth;
  if (link.wireless) return ConnectivityKind::wifi;
  if (link.wwan) return ConnectivityKind::mobile;
  if (a.interfaceType == iftype::kTunnel || isTunnelKind(a.description)) return ConnectivityKind::vpn;
  if (a.interfaceType == iftype::kEthernet && isWiredKind(a.description)) return ConnectivityKind::ethernet;
  return ConnectivityKind::other;
}

// Interface names come from the kernel, which never gives "/" or a dot-only name; checked anyway
// because they become paths.
bool isSafeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The value of the DEVTYPE line, so "DEVTYPE=wwan" gives "wwan"; empty when the file or the line
// is missing.
std::string deviceType(const std::filesystem::path& dir) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return {};
}

LinkFacts factsOf(NetworkAdapter adapter) {
  LinkFacts facts{std::move(adapter)};
  if (!isSafeName(facts.adapter.name)) return facts;
  const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / facts.adapter.name;
  std::error_code ec;
  // The error_code overloads keep an adapter that disappears after the listing from throwing here.
  facts.wireless = std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
  const std::string type = deviceType(dir);
  facts.wwan = type == "wwan";
  facts.bluetooth = type == "bluetooth";
  return facts;
}

class LinuxConnectivityMonitor final : public ConnectivityMonitor {
 public:
  LinuxConnectivityMonitor() : scanner_(createSystemAdapterScanner()) {}
  ~LinuxConnectivityMonitor() override { stop(); }

  std::optional<std::vector<ConnectivityKind>> check() override {
    auto adapters = scanner_->list();
    // A failed listing gives nothing, unlike a list holding just "none", which means that no link
    // is up.
    if (!adapters) return std::nullopt;
    std::vector<LinkFacts> links;
    links.reserve(adapters->size());
    for (auto& a : *adapters) links.push_back(factsOf(std::move(a)));
    return classifyLinks(links);
  }

  // Replaces any earlier watch; an empty `onChange` just ends it. If the socket cannot be opened
  // or bound, no watch remains.
  void watch(std::function<void()> onChange) override {
    stop();
    if (!onChange) return;
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      stop();
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this, onChange = std::move(onChange)]() {
                       // Emptied first, since the notifier fires again while data is waiting. A
                       // burst of queued messages thus becomes one call.
                       drain();
                       onChange();
                     });
  }

 private:
  void drain() {
    std::array<char, 8192> buffer;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // ENOBUFS (events lost) still means "something changed"; the caller re-reads everything.
      if (n <= 0) return;
    }
  }

  void stop() {
    // The notifier goes before the descriptor it polls is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::unique_ptr<AdapterScanner> scanner_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

// Loopback and links that are down are skipped, and duplicates merge: two wired cards and a
// WireGuard link, all up, give ethernet, vpn.
std::vector<ConnectivityKind> classifyLinks(const std::vector<LinkFacts>& links) {
  std::set<ConnectivityKind> seen;
  for (const auto& link : links) {
    if (!link.adapter.up || link.adapter.interfaceType == iftype::kLoopback) continue;
    seen.insert(kindOf(link));
  }
  if (seen.empty()) return {ConnectivityKind::none};
  std::vector<ConnectivityKind> out;
  for (auto k : kOrder) {
    if (seen.count(k)) out.push_back(k);
  }
  return out;
}

std::unique_ptr<ConnectivityMonitor> createSystemConnectivityMonitor() {
  return std::make_unique<LinuxConnectivityMonitor>();
}

}  // namespace tovrin::platform
