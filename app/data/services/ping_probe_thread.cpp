#include "data/services/ping_probe_thread.h"

#include "common/async/boundary.h"
#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/async/worker_reply.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <chrono>

namespace tovrin {

namespace {

// How long the probe thread, once its probes were ended, lets them finish before it stops.
constexpr auto kEndedProbesLimit = std::chrono::milliseconds(500);
constexpr std::chrono::milliseconds kEventSlice{10};

// Runs on the worker thread: awaits the probe there and posts its result back. A result or a
// probe dropped with the runner (its reply object or its thread gone first) fails the caller's
// wait from the event loop instead of leaving it open.
QCoro::Task<void> probeOnWorker(PingProbeRunner::Probe probe, QObject* replies,
                                std::shared_ptr<detail::WorkerReply<std::optional<int>>> done,
                                std::shared_ptr<std::atomic<int>> running) {
  ++*running;
  const auto finished = qScopeGuard([running] { --*running; });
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

PingProbeThread::PingProbeThread(std::function<void()> endProbes)
    : endProbes_(std::move(endProbes)), worker_(new QObject) {
  thread_.setObjectName(QStringLiteral("latency probes"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

PingProbeThread::~PingProbeThread() {
  if (endProbes_) {
    QMetaObject::invokeMethod(
        worker_,
        [this] {
          guardedCall("ending latency probes", endProbes_);
          // What the ended probes still do (their time-outs, their replies) runs before the
          // thread stops.
          QDeadlineTimer limit(kEndedProbesLimit);
          while (*running_ > 0 && !limit.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(kEventSlice.count()));
          }
        },
        Qt::BlockingQueuedConnection);
  }
  thread_.quit();
  thread_.wait();
  // The replies of the probes that ended reach their callers now rather than never.
  QCoreApplication::sendPostedEvents(&replies_);
}

ScopedTask<std::optional<int>> PingProbeThread::runScoped(Probe probe) {
  Completer<std::optional<int>> result;
  auto done = std::make_shared<detail::WorkerReply<std::optional<int>>>(result);
  QObject* replies = &replies_;
  QMetaObject::invokeMethod(
      worker_,
      [probe = std::move(probe), replies, done, running = running_]() mutable {
        spawnGuarded(probeOnWorker(std::move(probe), replies, done, running), "latency probe");
      },
      Qt::QueuedConnection);
  co_return co_await result.future();
}

}  // namespace tovrin
