// The local development backend: serves the API on 127.0.0.1 with a certificate made at start,
// writes the hand-off a development build of the client reads (URL, host name, certificate),
// and runs until SIGINT or SIGTERM, removing the hand-off on the way out.

#include "dev_backend.h"
#include "dev_catalog.h"
#include "devserver_arguments.h"
#include "handoff_file.h"
#include "loopback_https_server.h"
#include "self_signed_certificate.h"
#include "tunnel_probe_listener.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace tovrin;

namespace {

constexpr const char* kApiHost = "api.tovrin-dev.test";

// The signal handler does nothing but set this flag, and volatile sig_atomic_t is a type the
// standard lets a handler write.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

std::mutex logMutex;

// Also given to the backend as its log function, whose requests are handled on the server's
// threads; the lock keeps lines whole. localtime_r fills a local structure instead of the shared
// one std::localtime uses.
void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::cerr << stamp << " devserver: " << line << std::endl;
}

// Only describes the default for the usage text; main() gets the actual path from
// pathFromEnvironment().
std::string handoffDefault() {
  return std::string("$") + devhandoff::kPathVariable + ", else " + devhandoff::defaultPath();
}

}  // namespace

// Exits with 0 after help or a requested stop, 2 for a refused command line and 1 when starting or
// running throws.
int main(int argc, char** argv) {
  devbackend::DevServerArguments arguments;
  try {
    arguments = devbackend::parseDevServerArguments(std::vector<std::string>(argv + 1, argv + argc),
                                                     [](const char* name) { return std::getenv(name); });
  } catch (const std::invalid_argument& e) {
    std::cerr << "devserver: " << e.what() << "\n" << devbackend::devServerUsage(handoffDefault());
    return 2;
  }
  if (arguments.help) {
    std::cerr << devbackend::devServerUsage(handoffDefault());
    return 0;
  }
  // value_or evaluates its argument first, so the environment is consulted even when --handoff was
  // given.
  const std::string handoffPath = arguments.handoffPath.value_or(devhandoff::pathFromEnvironment());
  devbackend::DevBackendOptions options = arguments.options;
  options.log = logLine;

  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  // Writing to a connection the client has closed would otherwise kill the process; with the
  // signal ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before the server's threads start, so that they inherit the mask and the stop
  // signals reach this thread only, inside sigsuspend: no signal slips in between check and wait.
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // waitMask receives the mask from before the block. Passing it to sigsuspend lets the stop
  // signals in only during the wait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);

  try {
    // Declaration order matters below: locals are destroyed in reverse, so the server stops its
    // threads before the backend they call goes away, and the certificate outlives both users of
    // its handles.
    devbackend::SelfSignedCertificate certificate(kApiHost, devbackend::developmentAltNames(kApiHost));
    devbackend::TunnelProbeListener probes(certificate, devbackend::catalogServerCount());
    // The ports are known only once the listeners are bound, so the probes come before the
    // backend. One listener per catalog server gives each server a port of its own.
    options.tunnelPorts = probes.ports();
    options.apiHost = kApiHost;
    options.certificateBase64 = certificate.der().toBase64().toStdString();
    devbackend::DevBackend backend(options);
    devbackend::LoopbackHttpsServer server(
        certificate, [&backend](const devbackend::HttpRequest& request) { return backend.handle(request); },
        arguments.address, arguments.port);
    // The server's handler needs the backend, yet the origin is known only after binding, as port
    // 0 means any free one. So the backend is built first and told its origin afterwards.
    backend.setOrigin(server.origin());
    const std::string baseUrl = server.origin() + devbackend::DevBackend::kApiPrefix;
    const devbackend::MirrorSigningKey mirrorKey = backend.mirrorSigningKey();
    // Written once the server is listening, so a client that finds the hand-off can connect at
    // once.
    devhandoff::write(handoffPath, {baseUrl, kApiHost, options.certificateBase64,
                                    server.origin() + devbackend::DevBackend::kMirrorPath, mirrorKey.keyId,
                                    mirrorKey.publicKeyBase64Url});
    logLine("listening on " + baseUrl + " (host " + kApiHost + "); hand-off in " + handoffPath);
    logLine("promo codes: WELCOME7, TRIAL30, ONCE1 (one use in all), EXPIRED2020, SOON");
    logLine("Google id tokens: dev-google-ada, dev-google-bob (any other is refused)");
    const auto byItself = [](const std::optional<std::chrono::milliseconds>& delay, const std::string& what,
                             const std::string& otherwise) {
      // With a delay of 500 ms the first text becomes "a checkout is paid by itself after 500 ms";
      // without one the second text is logged unchanged.
      logLine(delay ? what + " by itself after " + std::to_string(delay->count()) + " ms" : otherwise);
    };
    byItself(options.checkoutAutoPayDelay, "a checkout is paid",
             "a checkout waits for Pay, Cancel or Decline on its test payment page");
    byItself(options.telegramAutoConfirmDelay, "a Telegram sign-in is confirmed",
             "a Telegram sign-in waits for Confirm on its page");
    byItself(options.pairingAutoApproveDelay, "a waiting pairing joins a new account of its own",
             "a waiting pairing waits for a signed-in device to approve its code");
    if (options.bootstrapUnavailable) logLine("GET /bootstrap fails: the client reads the signed mirror document");

    while (!stopRequested) sigsuspend(&waitMask);
    ::unlink(handoffPath.c_str());
    // Reached when a stop signal has run its handler and sigsuspend has returned to the loop's
    // test. The server and the probe listeners are still up here; returning shuts them down.
    logLine("stopped");
    return 0;
  } catch (const std::exception& e) {
    // By now unwinding has destroyed whatever had been built, so any threads started in the block
    // have been joined.
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }
}
