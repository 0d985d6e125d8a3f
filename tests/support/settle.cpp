#include "support/settle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin::testsupport {

namespace {

// Far above any wait here; only there so a stopped loop fails instead of hanging.
constexpr std::chrono::milliseconds kLimit{20000};

// Runs the event loop until `done` is set by work it runs; false after the limit.
bool runUntil(const std::shared_ptr<bool>& done, QEventLoop& loop) {
  if (*done) return true;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(kLimit);
  loop.exec();
  return *done;
}

}  // namespace

void settleTurns(int turns) {
  for (int i = 0; i < turns; ++i) {
    auto ran = std::make_shared<bool>(false);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [ran, &loop] {
      *ran = true;
      loop.quit();
    });
    if (!runUntil(ran, loop)) {
      ADD_FAILURE() << "settleTurns: the event loop did not run its queued work";
      return;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void waitPastQtTimers(std::chrono::milliseconds delay) {
  auto fired = std::make_shared<bool>(false);
  QEventLoop loop;
  QTimer marker;
  marker.setSingleShot(true);
  // Precise: a coarse timer may fire early by up to a twentieth of its interval.
  marker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&marker, &QTimer::timeout, &loop, [fired, &loop] {
    *fired = true;
    loop.quit();
  });
  marker.start(delay);
  if (!runUntil(fired, loop)) ADD_FAILURE() << "waitPastQtTimers: the marker timer never fired";
}

}  // namespace tovrin::testsupport
