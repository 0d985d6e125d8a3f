#include "platform/adapters.h"

// net/if.h first: the kernel headers then leave its definitions alone.
#include <net/if.h>

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tovrin::platform {

namespace netlink {

int interfaceTypeForHardware(unsigned hardwareType) {
  switch (hardwareType) {
    case ARPHRD_PPP:
      return iftype::kPpp;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE:  // tun and WireGuard devices
      return iftype::kTunnel;
    case ARPHRD_LOOPBACK:
      return iftype::kLoopback;
    case ARPHRD_ETHER:
      return iftype::kEthernet;
    default:
      return iftype::kOther;
  }
}

bool isUpFromFlags(unsigned flags) { return (flags & IFF_UP) && (flags & IFF_RUNNING); }

}  // namespace netlink

namespace {

constexpr size_t kReceiveBufferBytes = 32 * 1024;

class Socket {
 public:
  explicit Socket(int flags = 0) : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string attributeText(const rtattr* a) {
  const char* data = static_cast<const char*>(RTA_DATA(a));
  const size_t len = RTA_PAYLOAD(a);
  return std::string(data, strnlen(data, len));
}

// The link kind ("wireguard", "tun", "sit", ...) nested in IFLA_LINKINFO.
std::string linkKind(const rtattr* linkInfo) {
  int left = static_cast<int>(RTA_PAYLOAD(linkInfo));
  for (const rtattr* a = static_cast<const rtattr*>(RTA_DATA(linkInfo)); RTA_OK(a, left);
       a = RTA_NEXT(a, left)) {
    if (a->rta_type == IFLA_INFO_KIND) return attributeText(a);
  }
  return {};
}

NetworkAdapter parseLink(const nlmsghdr* h) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  NetworkAdapter adapter;
  adapter.interfaceType = netlink::interfaceTypeForHardware(info->ifi_type);
  adapter.up = netlink::isUpFromFlags(info->ifi_flags);
  int left = static_cast<int>(IFLA_PAYLOAD(h));
  for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == IFLA_IFNAME) adapter.name = attributeText(a);
    if (a->rta_type == IFLA_LINKINFO) adapter.description = linkKind(a);
  }
  if (adapter.description.empty() && info->ifi_type == ARPHRD_PPP) adapter.description = "ppp";
  return adapter;
}

std::optional<std::vector<NetworkAdapter>> dumpLinks() {
  Socket sock;
  if (sock.fd() < 0) return std::nullopt;

  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }

  std::vector<NetworkAdapter> adapters;
  alignas(nlmsghdr) static thread_local std::array<char, kReceiveBufferBytes> buffer;
  for (;;) {
    const ssize_t n = ::recv(sock.fd(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return adapters;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type == RTM_NEWLINK) adapters.push_back(parseLink(h));
    }
  }
}

// The plug-in asks for the list several times a second while a tunnel comes up, from more than
// one thread. The kernel announces every link added, changed or removed to a socket that listens
// for it, so the last dump is handed out again until such an announcement (or the loss of one)
// says it is stale. Without that socket every call dumps.
class LinuxAdapterScanner final : public AdapterScanner {
 public:
  LinuxAdapterScanner() : watch_(SOCK_NONBLOCK) {
    if (watch_.fd() < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    watching_ = ::bind(watch_.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }

  std::optional<std::vector<NetworkAdapter>> list() override {
    std::lock_guard lock(mutex_);
    if (!watching_) return dumpLinks();
    // Drained before the dump: an announcement that lands during it makes the next call dump again.
    if (linksChanged() || !last_) last_ = dumpLinks();
    return last_;
  }

  bool hasActiveDialUp() override {
    const auto adapters = list();
    return adapters && std::any_of(adapters->begin(), adapters->end(), [](const auto& a) {
             return a.up && a.interfaceType == iftype::kPpp;
           });
  }

 private:
  // Whether any link announcement arrived since the last call; reads them all.
  bool linksChanged() {
    bool changed = false;
    std::array<char, 4096> message;
    for (;;) {
      const ssize_t n = ::recv(watch_.fd(), message.data(), message.size(), MSG_DONTWAIT);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return changed;
      // ENOBUFS: announcements were dropped; anything else: the watch cannot be trusted.
      if (n < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      return true;
    }
  }

  Socket watch_;
  bool watching_ = false;
  std::mutex mutex_;
  std::optional<std::vector<NetworkAdapter>> last_;
};

}  // namespace

std::unique_ptr<AdapterScanner> createSystemAdapterScanner() {
  return std::make_unique<LinuxAdapterScanner>();
}

}  // namespace tovrin::platform
