#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "common/async/lifetime_scope.h"
#include "data/services/server_ping_service.h"

namespace tovrin {

// Runs latency probes on a thread of their own, so that a hundred TLS handshakes at once never
// hold up the window. Create and destroy it on the thread that awaits the probes. When it is
// destroyed, `endProbes` runs on the probe thread to end the probes still waiting (they end as
// failed), then the thread stops. A probe uses the service and its connector until it ends, so
// destroy this (which joins the thread) before either of them.
class PingProbeThread final : public PingProbeRunner {
 public:
  explicit PingProbeThread(std::function<void()> endProbes = {});
  ~PingProbeThread() override;
  PingProbeThread(const PingProbeThread&) = delete;
  PingProbeThread& operator=(const PingProbeThread&) = delete;

  QCoro::Task<std::optional<int>> run(Probe probe) override { return runScoped(std::move(probe)); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Awaits the probe's answer on the creating thread.
  ScopedTask<std::optional<int>> runScoped(Probe probe);

  std::function<void()> endProbes_;
  // Probes under way on the thread.
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  QThread thread_;
  QObject* worker_;  // lives on thread_, deleted when it finishes
  QObject replies_;  // lives on the creating thread; results are delivered through it
  LifetimeScope lifetime_;
};

}  // namespace tovrin
