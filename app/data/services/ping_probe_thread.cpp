#include "data/services/ping_probe_thread.h"

#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/async/worker_reply.h"

namespace tovrin {

namespace {

// Runs on the worker thread: awaits the probe there and posts its result back. A result or a
// probe dropped with the runner (its reply object or its thread gone first) fails the caller's
// wait from the event loop instead of leaving it open.
QCoro::Task<void> probeOnWorker(PingProbeRunner::Probe probe, QObject* replies,
                                std::shared_ptr<detail::WorkerReply<std::optional<int>>> done) {
  std::optional<int> result;
  try {
    result = co_await probe();
  } catch (...) {
    // A probe failure of any kind reads as "no latency".
    result.reset();
  }
  QMetaObject::invokeMethod(
      replies, [done, result]() mutable { done->completer().complete(result); }, Qt::QueuedConnection);
}

}  // namespace

PingProbeThread::PingProbeThread() : worker_(new QObject) {
  thread_.setObjectName(QStringLiteral("latency probes"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

PingProbeThread::~PingProbeThread() {
  thread_.quit();
  thread_.wait();
}

QCoro::Task<std::optional<int>> PingProbeThread::run(Probe probe) {
  Completer<std::optional<int>> result;
  auto done = std::make_shared<detail::WorkerReply<std::optional<int>>>(result);
  QObject* replies = &replies_;
  QMetaObject::invokeMethod(
      worker_,
      [probe = std::move(probe), replies, done]() mutable {
        spawnGuarded(probeOnWorker(std::move(probe), replies, done), "latency probe");
      },
      Qt::QueuedConnection);
  co_return co_await result.future();
}

}  // namespace tovrin
