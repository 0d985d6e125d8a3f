#include "platform/deep_link_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace tovrin::platform {
namespace {

constexpr std::size_t kReadChunkBytes = 1024;
constexpr int kListenBacklog = 4;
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

// A connection to a server at `path` that belongs to this user; -1 otherwise.
int connectToOwnServer(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A first instance that holds the socket but no longer accepts (stopped, frozen) must not hang a
  // later start: connect and send give up after the server's own per-connection time.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kDeepLinkConnectionTimeout);
  const timeval sendTimeout{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>(
                                std::chrono::duration_cast<std::chrono::microseconds>(kDeepLinkConnectionTimeout - seconds).count())};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  // The peer's credentials are the server's: refuse to talk to another user's socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !peerIsThisUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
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
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{wakeFd_, POLLIN, 0}, pollfd{linkFd_, POLLIN, 0}, pollfd{activationFd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          pollfd wake{wakeFd_, POLLIN, 0};
          if (::poll(&wake, 1, static_cast<int>(kAcceptFailurePause.count())) > 0) return;
        }
        continue;
      }
      if (peerIsThisUser(client)) {
        if (fds[i].fd == linkFd_) {
          serveClient(client);
        } else if (onActivate_) {
          onActivate_();
        }
      }
      ::close(client);
    }
  }
}

void DeepLinkPipeServer::serveClient(int clientFd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kDeepLinkConnectionTimeout;
  std::string message;
  std::array<char, kReadChunkBytes> buffer{};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;  // a client that keeps its end open is dropped
    std::array<pollfd, 2> fds{pollfd{wakeFd_, POLLIN, 0}, pollfd{clientFd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[0].revents != 0) return;  // failure, time-out, or stop
    const auto got = ::read(clientFd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // the writer closed its end (or broke it): the message is complete
    if (message.size() + static_cast<std::size_t>(got) > kDeepLinkMaxBytes) return;
    message.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (isAcceptableDeepLinkMessage(message)) onLink_(std::move(message));
}

DeepLinkSendResult sendDeepLink(const std::filesystem::path& folder, std::string_view link) {
  const int fd = connectToOwnServer(folder / std::string(kDeepLinkPipeName));
  if (fd < 0) return DeepLinkSendResult::OpenFailed;
  std::size_t sent = 0;
  while (sent < link.size()) {
    const auto n = ::send(fd, link.data() + sent, link.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return sent == link.size() ? DeepLinkSendResult::Sent : DeepLinkSendResult::WriteFailed;
}

bool requestActivation(const std::filesystem::path& folder) {
  const int fd = connectToOwnServer(folder / std::string(kActivationSocketName));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tovrin::platform
