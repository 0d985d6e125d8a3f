// Stand-in for the tunnel executable: reads and checks its configuration, then stays up until
// it gets a console break (SIGINT) or SIGTERM. It carries no traffic.
//
// When the configuration has a TUN listener ([listener.tun]) and the process may create network
// devices (root or CAP_NET_ADMIN, with /dev/net/tun), it brings up a TUN adapter named
// "tovrin<N>" with the listener's MTU, as the real tunnel does, so that the plug-in sees a known
// adapter come up. It sets no address and no route. The adapter goes when the process ends, however
// it ends (the kernel removes a device whose last descriptor closes). Without the rights it goes
// on without an adapter and says nothing.
//
// For tests, TOVRIN_TUNNEL_STANDIN picks a behaviour:
//   exit-early         exit with status 1 right after reading the configuration
//   crash              die of SIGABRT right after reading the configuration
//   crash-after-ms=N   die of SIGABRT N milliseconds after reading it
//   ignore-break       ignore SIGINT (SIGTERM and SIGKILL still end it)
//   no-adapter         bring up no adapter even with the rights, so a connect stays "connecting"
// TOVRIN_TUNNEL_STANDIN_RECORD names a file that learns how an orderly end came: the name of the
// signal ("SIGINT" or "SIGTERM"), so a test can tell it from a kill.

#include <toml++/toml.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kName = "tovrin_tunnel.exe";
constexpr int kExitUsage = 64;
constexpr int kExitBadConfig = 2;
constexpr int kExitEarly = 1;
// The kernel numbers the adapter: parallel stand-ins get tovrin0, tovrin1, ...
constexpr const char* kAdapterPattern = "tovrin%d";
constexpr long kMinMtu = 576;
constexpr long kMaxMtu = 65535;

void printUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s --config FILE\n"
               "Test stand-in for the tunnel: checks that FILE is valid TOML and stays up until\n"
               "interrupted (SIGINT or SIGTERM). It carries no traffic.\n",
               kName);
}

[[noreturn]] void crash() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);  // no core file beside the program
  std::abort();
}

// A TUN adapter held open by this process; closing the descriptor removes it.
class TunAdapter {
 public:
  // Tries to create and bring up the adapter; stays empty when the system refuses.
  explicit TunAdapter(std::optional<long> mtu) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", kAdapterPattern);
    if (::ioctl(fd_, TUNSETIFF, &request) < 0 || !bringUp(request.ifr_name, mtu)) close();
  }
  ~TunAdapter() { close(); }
  TunAdapter(const TunAdapter&) = delete;
  TunAdapter& operator=(const TunAdapter&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static bool bringUp(const char* name, std::optional<long> mtu) {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    bool ok = true;
    if (mtu) {
      request.ifr_mtu = static_cast<int>(*mtu);
      ok = ::ioctl(control, SIOCSIFMTU, &request) == 0;
    }
    ok = ok && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
      ok = ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(control);
    return ok;
  }

  int fd_ = -1;
};

// The TUN listener of the configuration, with its MTU when it names a sensible one.
struct TunListener {
  std::optional<long> mtu;
};
std::optional<TunListener> tunListener(const toml::table& config) {
  const toml::table* tun = config["listener"]["tun"].as_table();
  if (!tun) return std::nullopt;
  TunListener listener;
  if (const auto mtu = (*tun)["mtu_size"].value<long>(); mtu && *mtu >= kMinMtu && *mtu <= kMaxMtu) {
    listener.mtu = *mtu;
  }
  return listener;
}

}  // namespace

int main(int argc, char** argv) {
  const char* configPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else {
      printUsage(stderr);
      return kExitUsage;
    }
  }
  if (!configPath) {
    printUsage(stderr);
    return kExitUsage;
  }

  // The file holds a password: only the position of an error is printed, never its text.
  std::optional<TunListener> listener;
  try {
    const toml::table config = toml::parse_file(configPath);
    listener = tunListener(config);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    if (where.line == 0) {
      std::fprintf(stderr, "%s: cannot read the configuration file\n", kName);
    } else {
      std::fprintf(stderr, "%s: the configuration is not valid TOML (line %u, column %u)\n", kName,
                   static_cast<unsigned>(where.line), static_cast<unsigned>(where.column));
    }
    return kExitBadConfig;
  }

  const char* mode = std::getenv("TOVRIN_TUNNEL_STANDIN");
  const std::string_view behaviour = mode ? mode : "";
  if (behaviour == "exit-early") return kExitEarly;
  if (behaviour == "crash") crash();

  long crashAfterMs = -1;
  constexpr std::string_view kCrashAfter = "crash-after-ms=";
  if (behaviour.substr(0, kCrashAfter.size()) == kCrashAfter) {
    crashAfterMs = std::strtol(mode + kCrashAfter.size(), nullptr, 10);
  }
  const bool ignoreBreak = behaviour == "ignore-break";

  // Up before the signals are taken: a stand-in that is ready has its adapter.
  std::optional<TunAdapter> adapter;
  if (listener && behaviour != "no-adapter") adapter.emplace(listener->mtu);

  // The signals are blocked and read from a signalfd: the process sleeps in the kernel until
  // one comes, and its blocked mask shows tests when it is ready.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigprocmask(SIG_BLOCK, &wanted, nullptr);
  const int signals = signalfd(-1, &wanted, SFD_CLOEXEC);
  if (signals < 0) return kExitBadConfig;

  for (;;) {
    pollfd p{signals, POLLIN, 0};
    const int ready = poll(&p, 1, crashAfterMs >= 0 ? static_cast<int>(crashAfterMs) : -1);
    if (ready == 0) crash();
    if (ready < 0) continue;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (info.ssi_signo == SIGINT && ignoreBreak) continue;
    if (const char* record = std::getenv("TOVRIN_TUNNEL_STANDIN_RECORD")) {
      if (std::FILE* out = std::fopen(record, "w")) {
        std::fputs(info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM", out);
        std::fclose(out);
      }
    }
    return 0;
  }
}
