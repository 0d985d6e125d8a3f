// The local development backend: serves the API on 127.0.0.1 with a certificate made at start,
// writes the hand-off a development build of the client reads (URL, host name, certificate),
// and runs until SIGINT or SIGTERM, removing the hand-off on the way out.

#include "dev_backend.h"
#include "dev_catalog.h"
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
#include <string>

#include <pthread.h>
#include <unistd.h>

using namespace tovrin;

namespace {

constexpr const char* kApiHost = "api.tovrin-dev.test";

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::cerr << stamp << " devserver: " << line << std::endl;
}

void usage() {
  std::cerr << "usage: tovrin_devserver [--port N] [--handoff FILE] [--address 127.0.0.1]\n"
               "                        [--checkout-delay-ms N] [--telegram-delay-ms N]\n"
               "                        [--pairing-auto-approve-ms N (0: never)] [--latest-version V]\n"
               "The hand-off file defaults to $" << devhandoff::kPathVariable << ", else "
            << devhandoff::defaultPath() << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = devbackend::LoopbackHttpsServer::kLoopbackAddress;
  int port = 0;
  std::string handoffPath = devhandoff::pathFromEnvironment();
  devbackend::DevBackendOptions options;
  options.pairingAutoApproveDelay = std::chrono::milliseconds(15000);
  options.log = logLine;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    try {
      if (arg == "--port" && hasValue) {
        port = std::stoi(argv[++i]);
      } else if (arg == "--handoff" && hasValue) {
        handoffPath = argv[++i];
      } else if (arg == "--address" && hasValue) {
        address = argv[++i];
      } else if (arg == "--checkout-delay-ms" && hasValue) {
        options.checkoutDelay = std::chrono::milliseconds(std::stol(argv[++i]));
      } else if (arg == "--telegram-delay-ms" && hasValue) {
        options.telegramConfirmDelay = std::chrono::milliseconds(std::stol(argv[++i]));
      } else if (arg == "--pairing-auto-approve-ms" && hasValue) {
        const long delay = std::stol(argv[++i]);
        options.pairingAutoApproveDelay =
            delay > 0 ? std::optional(std::chrono::milliseconds(delay)) : std::nullopt;
      } else if (arg == "--latest-version" && hasValue) {
        options.latestVersion = argv[++i];
      } else if (arg == "--help" || arg == "-h") {
        usage();
        return 0;
      } else {
        usage();
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "devserver: bad value for " << arg << "\n";
      return 2;
    }
  }

  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before the server's threads start, so that they inherit the mask and the stop
  // signals reach this thread only, inside sigsuspend: no signal slips in between check and wait.
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);

  try {
    devbackend::SelfSignedCertificate certificate(kApiHost, devbackend::developmentAltNames(kApiHost));
    devbackend::TunnelProbeListener probes(certificate, devbackend::catalogServerCount());
    options.tunnelPorts = probes.ports();
    devbackend::DevBackend backend(options);
    devbackend::LoopbackHttpsServer server(
        certificate, [&backend](const devbackend::HttpRequest& request) { return backend.handle(request); }, address,
        port);
    backend.setOrigin(server.origin());
    const std::string baseUrl = server.origin() + devbackend::DevBackend::kApiPrefix;
    devhandoff::write(handoffPath, {baseUrl, kApiHost, certificate.der().toBase64().toStdString()});
    logLine("listening on " + baseUrl + " (host " + kApiHost + "); hand-off in " + handoffPath);
    logLine("promo codes: WELCOME7, TRIAL30, ONCE1 (one use in all), EXPIRED2020, SOON");

    while (!stopRequested) sigsuspend(&waitMask);
    ::unlink(handoffPath.c_str());
    logLine("stopped");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }
}
