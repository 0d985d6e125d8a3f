#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tovrin::platform {

// Both sockets live in the private runtime folder (runtime_folder.h).
inline constexpr std::string_view kDeepLinkPipeName = "TovrinConnectDeepLinkPipe";
// A connection here asks the first instance to restore and raise its window; nothing is read.
inline constexpr std::string_view kActivationSocketName = "TovrinConnectActivation";
// No link we hand out comes near this; anything longer is not one of ours.
inline constexpr std::size_t kDeepLinkMaxBytes = 8 * 1024;
// A client that neither writes nor closes cannot hold the server for longer than this.
inline constexpr std::chrono::milliseconds kDeepLinkConnectionTimeout{2000};

// Tested in this order, exact bytes (case matters).
inline constexpr std::string_view kDeepLinkPrefixes[] = {"tovrin://", "tovrinvpn://", "https://"};

bool isValidUtf8(std::string_view bytes);
bool hasDeepLinkPrefix(std::string_view text);
// True for valid UTF-8 that starts with one of the deep-link prefixes.
bool isAcceptableDeepLinkMessage(std::string_view message);

// Serves the deep-link socket and the activation socket on its own thread.
//
// Who can send what: only processes of this user reach the folder (0700) and the sockets (0600),
// and each peer's uid is checked again on accept (SO_PEERCRED). One message per connection,
// ended by the peer closing its end, at most kDeepLinkMaxBytes within kDeepLinkConnectionTimeout;
// only valid UTF-8 that starts with a deep-link prefix is passed on. Empty, malformed, foreign,
// oversized or late messages are dropped without an answer.
//
// Several connections are read at once, each within its own kDeepLinkConnectionTimeout, and
// only so many are held: a new one replaces the oldest, so idle clients cannot keep a real one
// out. Handlers run on the server thread. `stop` ends the thread in every state through an event
// fd every wait also watches.
class DeepLinkPipeServer {
 public:
  using LinkHandler = std::function<void(std::string link)>;
  using ActivationHandler = std::function<void()>;

  DeepLinkPipeServer(std::filesystem::path folder, LinkHandler onLink, ActivationHandler onActivate = {});
  ~DeepLinkPipeServer();
  DeepLinkPipeServer(const DeepLinkPipeServer&) = delete;
  DeepLinkPipeServer& operator=(const DeepLinkPipeServer&) = delete;

  // Binds both sockets (replacing stale ones: the caller holds the instance lock) and starts the
  // thread. False when they cannot be bound; the caller runs on without them.
  bool start();
  // Stops and joins the thread and removes the sockets; safe to call again.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  enum class ReadProgress { More, Complete };
  void run();
  // Reads what the client has sent so far; Complete once it closed its end (an oversized
  // message then comes back empty).
  static ReadProgress readFrom(int clientFd, std::string& message);
  void closeSockets();

  std::filesystem::path folder_;
  LinkHandler onLink_;
  ActivationHandler onActivate_;
  int linkFd_ = -1;
  int activationFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

enum class DeepLinkSendResult { OpenFailed, WriteFailed, Sent };

// One delivery attempt from a second instance: connects (giving up after about 100 ms when the
// server accepts nothing), refuses a server that is not this user's, writes the whole link and
// closes.
DeepLinkSendResult sendDeepLink(const std::filesystem::path& folder, std::string_view link);

// Asks the first instance to bring its window forward; false when nobody of this user answers.
bool requestActivation(const std::filesystem::path& folder);

}  // namespace tovrin::platform
