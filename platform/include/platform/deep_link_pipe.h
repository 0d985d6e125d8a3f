#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

inline constexpr std::string_view kDeepLinkPipeName = "TovrinConnectDeepLinkPipe";
inline constexpr std::size_t kDeepLinkMaxBytes = 8 * 1024;
inline constexpr std::chrono::milliseconds kDeepLinkConnectionTimeout{2000};

// True for valid UTF-8 that starts with one of the deep-link prefixes.
bool isAcceptableDeepLinkMessage(std::string_view message);
bool isValidUtf8(std::string_view bytes);

// Serves the deep-link socket on its own thread. One message per connection, ended by the
// peer closing its end; only peers of this user are read. Accepted messages go to `onLink`
// on the server thread. `stop` wakes the thread in every state (waiting, reading a slow
// client) and joins it.
class DeepLinkPipeServer {
 public:
  using LinkHandler = std::function<void(std::string link)>;

  DeepLinkPipeServer(std::filesystem::path socketPath, LinkHandler onLink);
  ~DeepLinkPipeServer();
  DeepLinkPipeServer(const DeepLinkPipeServer&) = delete;
  DeepLinkPipeServer& operator=(const DeepLinkPipeServer&) = delete;

  // Binds the socket (replacing a stale one; the caller holds the instance lock) and starts
  // the thread. False when the socket cannot be bound; the caller runs on without it.
  bool start();
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run();
  void serveClient(int clientFd);

  std::filesystem::path socketPath_;
  LinkHandler onLink_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

enum class DeepLinkSendResult { OpenFailed, WriteFailed, Sent };

// One delivery attempt from a second instance: refuses a socket that is not this user's,
// writes the whole link and closes.
DeepLinkSendResult sendDeepLink(const std::filesystem::path& socketPath, std::string_view link);

}  // namespace platform
