#pragma once

#include "self_signed_certificate.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tovrin::devbackend {

// Where the catalog's servers point: TLS listeners on 127.0.0.1 that complete a handshake with
// the development certificate and agree to HTTP/2, then close, so that the client's latency
// probes of those servers succeed. They carry nothing; the tunnel stand-in carries nothing either.
class TunnelProbeListener {
 public:
  // Binds `count` free ports; `certificate` must outlive the listener. Throws std::runtime_error.
  TunnelProbeListener(const SelfSignedCertificate& certificate, int count);
  ~TunnelProbeListener();
  TunnelProbeListener(const TunnelProbeListener&) = delete;
  TunnelProbeListener& operator=(const TunnelProbeListener&) = delete;

  const std::vector<int>& ports() const { return ports_; }

 private:
  void run();
  void serve(int listener);

  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
  std::vector<int> sockets_;
  std::vector<int> ports_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tovrin::devbackend
