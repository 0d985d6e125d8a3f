#include "platform/deep_link_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"tovrin://", "tovrinvpn://", "https://"};
constexpr std::size_t kReadChunkBytes = 1024;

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

bool isAcceptableDeepLinkMessage(std::string_view message) {
  if (!isValidUtf8(message)) return false;
  for (const auto prefix : kPrefixes)
    if (message.starts_with(prefix)) return true;
  return false;
}

DeepLinkPipeServer::DeepLinkPipeServer(std::filesystem::path socketPath, LinkHandler onLink)
    : socketPath_(std::move(socketPath)), onLink_(std::move(onLink)) {}

DeepLinkPipeServer::~DeepLinkPipeServer() { stop(); }

bool DeepLinkPipeServer::start() {
  if (thread_.joinable()) return true;
  sockaddr_un address{};
  if (!fillAddress(socketPath_, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A socket file left by a crashed first instance; we hold the instance lock, so it is stale.
  ::unlink(socketPath_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  ::chmod(socketPath_.c_str(), 0600);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    ::unlink(socketPath_.c_str());
    return false;
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  thread_ = std::thread([this] { run(); });
  return true;
}

void DeepLinkPipeServer::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // The event fd stays readable once written, so every wait in the thread sees it.
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  ::unlink(socketPath_.c_str());
}

void DeepLinkPipeServer::run() {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{wakeFd_, POLLIN, 0}, pollfd{listenFd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    if (peerIsThisUser(client)) serveClient(client);
    ::close(client);
  }
}

void DeepLinkPipeServer::serveClient(int clientFd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kDeepLinkConnectionTimeout;
  std::string message;
  std::array<char, kReadChunkBytes> buffer{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;  // a client that keeps its end open is dropped
    std::array<pollfd, 2> fds{pollfd{wakeFd_, POLLIN, 0}, pollfd{clientFd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[0].revents != 0) return;
    const auto got = ::read(clientFd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // the writer closed its end: the message is complete
    if (message.size() + static_cast<std::size_t>(got) > kDeepLinkMaxBytes) return;
    message.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!message.empty() && isAcceptableDeepLinkMessage(message)) onLink_(std::move(message));
}

DeepLinkSendResult sendDeepLink(const std::filesystem::path& socketPath, std::string_view link) {
  sockaddr_un address{};
  if (!fillAddress(socketPath, address)) return DeepLinkSendResult::OpenFailed;
  struct stat info {};
  // Only hand the link to a socket of our own user.
  if (::lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
    return DeepLinkSendResult::OpenFailed;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return DeepLinkSendResult::OpenFailed;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return DeepLinkSendResult::OpenFailed;
  }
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

}  // namespace platform
