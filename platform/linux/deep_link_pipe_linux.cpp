#include "platform/deep_link_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tovrin::platform {
namespace {

constexpr std::size_t kReadChunkBytes = 1024;
// Room for a burst of later starts while the server thread is busy.
constexpr int kListenBacklog = 64;
// Connections read at the same time. When all are taken, a new one replaces the oldest, so
// clients that connect and say nothing cannot keep a later start out.
constexpr std::size_t kMaxOpenConnections = 16;
// A later start gives up on a socket that accepts nothing within this (a full backlog of a
// frozen or flooded first instance) and counts the attempt as failed.
constexpr std::chrono::milliseconds kConnectLimit{100};
// After a failed accept (out of descriptors, say) the server waits this long before polling again,
// so a lasting failure does not spin the thread.
constexpr std::chrono::milliseconds kAcceptFailurePause{100};

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

// A listening socket at `path` that only this user may connect to; -1 on failure.
int listenAt(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Left by a first instance that crashed; we hold the instance lock, so it is stale.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

// A connection to a server at `path` that belongs to this user; -1 otherwise. Never waits longer
// than kConnectLimit: a first instance that holds the socket but no longer accepts (stopped,
// frozen, or flooded with idle connections) must not hang a later start.
int connectToOwnServer(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kConnectLimit;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A full backlog answers EAGAIN at once; try again for a little while.
    if ((error == EAGAIN || error == EINTR) && left.count() > 0) {
      ::poll(nullptr, 0, static_cast<int>(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10)).count()));
      continue;
    }
    if (error == EINPROGRESS && left.count() > 0) {
      pollfd p{fd, POLLOUT, 0};
      int soError = 0;
      socklen_t length = sizeof soError;
      if (::poll(&p, 1, static_cast<int>(left.count())) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0)
        break;
    }
    ::close(fd);
    return -1;
  }
  // The peer's credentials are the server's: refuse to talk to another user's socket.
  if (!peerIsThisUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all of `data` to a non-blocking socket within `limit`.
bool sendAll(int fd, std::string_view data, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (n < 0 && errno == EAGAIN && left.count() > 0) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool hasDeepLinkPrefix(std::string_view text) {
  for (const auto prefix : kDeepLinkPrefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

bool isAcceptableDeepLinkMessage(std::string_view message) { return isValidUtf8(message) && hasDeepLinkPrefix(message); }

DeepLinkPipeServer::DeepLinkPipeServer(std::filesystem::path folder, LinkHandler onLink,
                                       ActivationHandler onActivate)
    : folder_(std::move(folder)), onLink_(std::move(onLink)), onActivate_(std::move(onActivate)) {}

DeepLinkPipeServer::~DeepLinkPipeServer() { stop(); }

bool DeepLinkPipeServer::start() {
  if (thread_.joinable()) return true;
  linkFd_ = listenAt(folder_ / std::string(kDeepLinkPipeName));
  activationFd_ = listenAt(folder_ / std::string(kActivationSocketName));
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (linkFd_ < 0 || activationFd_ < 0 || wakeFd_ < 0) {
    closeSockets();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void DeepLinkPipeServer::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // The event fd stays readable once written, so every wait in the thread sees it.
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  closeSockets();
}

void DeepLinkPipeServer::closeSockets() {
  for (int* fd : {&linkFd_, &activationFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  ::unlink((folder_ / std::string(kDeepLinkPipeName)).c_str());
  ::unlink((folder_ / std::string(kActivationSocketName)).c_str());
}

void DeepLinkPipeServer::run() {
  using Clock = std::chrono::steady_clock;
  // One open connection on the link socket: what it sent so far and when it must be done.
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string message;
  };
  std::vector<Connection> open;
  const auto drop = [&open](std::size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  struct CloseAll {
    std::vector<Connection>& open;
    ~CloseAll() {
      for (const Connection& c : open) ::close(c.fd);
    }
  } closeAll{open};

  for (;;) {
    // A client that keeps its end open past its deadline is dropped.
    const auto now = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;)
      if (open[i].deadline <= now) drop(i);
    int timeoutMs = -1;
    for (const Connection& c : open) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
    }

    std::vector<pollfd> fds{pollfd{wakeFd_, POLLIN, 0}, pollfd{linkFd_, POLLIN, 0}, pollfd{activationFd_, POLLIN, 0}};
    for (const Connection& c : open) fds.push_back(pollfd{c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    // Reads first (from the back, so dropping keeps the earlier indexes), then new clients.
    for (std::size_t i = open.size(); i-- > 0;) {
      if (fds[3 + i].revents == 0) continue;
      if (readFrom(open[i].fd, open[i].message) == ReadProgress::More) continue;
      std::string message = std::move(open[i].message);
      drop(i);
      if (isAcceptableDeepLinkMessage(message)) onLink_(std::move(message));
    }
    for (std::size_t i = 1; i <= 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          pollfd wake{wakeFd_, POLLIN, 0};
          if (::poll(&wake, 1, static_cast<int>(kAcceptFailurePause.count())) > 0) return;
        }
        continue;
      }
      if (!peerIsThisUser(client)) {
        ::close(client);
      } else if (fds[i].fd == activationFd_) {
        ::close(client);
        if (onActivate_) onActivate_();
      } else {
        if (open.size() >= kMaxOpenConnections) drop(0);  // the oldest
        open.push_back(Connection{client, Clock::now() + kDeepLinkConnectionTimeout, {}});
      }
    }
  }
}

DeepLinkPipeServer::ReadProgress DeepLinkPipeServer::readFrom(int clientFd, std::string& message) {
  std::array<char, kReadChunkBytes> buffer{};
  for (;;) {
    const auto got = ::read(clientFd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return ReadProgress::More;
    // The writer closed its end (or broke it): the message is complete.
    if (got <= 0) return ReadProgress::Complete;
    if (message.size() + static_cast<std::size_t>(got) > kDeepLinkMaxBytes) {
      message.clear();  // not one of ours
      return ReadProgress::Complete;
    }
    message.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

DeepLinkSendResult sendDeepLink(const std::filesystem::path& folder, std::string_view link) {
  const int fd = connectToOwnServer(folder / std::string(kDeepLinkPipeName));
  if (fd < 0) return DeepLinkSendResult::OpenFailed;
  const bool sent = sendAll(fd, link, kDeepLinkConnectionTimeout);
  ::close(fd);
  return sent ? DeepLinkSendResult::Sent : DeepLinkSendResult::WriteFailed;
}

bool requestActivation(const std::filesystem::path& folder) {
  const int fd = connectToOwnServer(folder / std::string(kActivationSocketName));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tovrin::platform
