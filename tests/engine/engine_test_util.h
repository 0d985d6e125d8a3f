#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin::enginetest {

inline constexpr std::chrono::milliseconds kSpinLimit{5000};

// Processes GUI-thread events until `done` holds; false (and the caller's assertion fails) when
// the limit passes first.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kSpinLimit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(100);
  }
  return true;
}

// Processes events for a while, for checks that something does NOT happen.
inline void spinFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A running thread with one context object living on it, like the engine's platform thread.
class ContextThread {
 public:
  ContextThread() {
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    executor_.moveToThread(&thread_);
  }
  ~ContextThread() { stop(); }

  QObject* context() const { return context_; }
  QThread* thread() { return &thread_; }

  // Deletes the context on its own thread and waits for that.
  void destroyContext() {
    run([this] { delete context_.data(); });
  }

  // Runs `task` on the thread and waits for it.
  void run(const std::function<void()>& task) {
    QMetaObject::invokeMethod(&executor_, task, Qt::BlockingQueuedConnection);
  }

  void stop() {
    if (!thread_.isRunning()) return;
    destroyContext();
    run([this] { executor_.moveToThread(QCoreApplication::instance()->thread()); });
    thread_.quit();
    thread_.wait();
  }

 private:
  QThread thread_;
  QObject executor_;
  QPointer<QObject> context_;
};

}  // namespace tovrin::enginetest
