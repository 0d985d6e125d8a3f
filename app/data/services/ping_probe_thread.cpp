#include "data/services/ping_probe_thread.h"

#include "common/async/future.h"
#include "common/async/guarded.h"

namespace tovrin {

namespace {

// Runs on the worker thread: awaits the probe there and posts its result back.
QCoro::Task<void> probeOnWorker(PingProbeRunner::Probe probe, QObject* replies, Completer<std::optional<int>> done) {
  std::optional<int> result;
  try {
    result = co_await probe();
  } catch (...) {
    // A probe failure of any kind reads as "no latency".
    result.reset();
  }
  QMetaObject::invokeMethod(
      replies, [done, result]() mutable { done.complete(result); }, Qt::QueuedConnection);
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
  Completer<std::optional<int>> done;
  QObject* replies = &replies_;
  QMetaObject::invokeMethod(
      worker_,
      [probe = std::move(probe), replies, done]() mutable {
        spawnGuarded(probeOnWorker(std::move(probe), replies, done), "latency probe");
      },
      Qt::QueuedConnection);
  co_return co_await done.future();
}

}  // namespace tovrin
