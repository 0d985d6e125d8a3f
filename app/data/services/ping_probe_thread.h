#pragma once

#include <QObject>
#include <QThread>

#include "data/services/server_ping_service.h"

namespace tovrin {

// Runs latency probes on a thread of their own, so that a hundred TLS handshakes at once never
// hold up the window. Create and destroy it on the thread that awaits the probes; probes still
// running when it is destroyed are abandoned with the thread. A probe uses the service and its
// connector until it ends, so destroy this (which joins the thread) before either of them.
class PingProbeThread final : public PingProbeRunner {
 public:
  PingProbeThread();
  ~PingProbeThread() override;
  PingProbeThread(const PingProbeThread&) = delete;
  PingProbeThread& operator=(const PingProbeThread&) = delete;

  QCoro::Task<std::optional<int>> run(Probe probe) override;

 private:
  QThread thread_;
  QObject* worker_;  // lives on thread_, deleted when it finishes
  QObject replies_;  // lives on the creating thread; results are delivered through it
};

}  // namespace tovrin
