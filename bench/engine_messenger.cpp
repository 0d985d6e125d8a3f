// A request from the GUI thread to a handler on the platform thread and its reply back
// (budget: median <= 200 us).
#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

void BM_MessengerRoundTrip(benchmark::State& state) {
  QThread platformThread;
  platformThread.start();
  // Created without a parent, because moveToThread refuses an object that has one.
  auto* platformContext = new QObject;
  platformContext->moveToThread(&platformThread);
  QObject gui;
  {
    tovrin::engine::MessengerPair pair(&gui, platformContext);
    pair.platform().setMessageHandler("bench/echo", [](const QByteArray& message, tovrin::engine::MessageReply reply) {
      reply(message);
    });
    const QByteArray message(64, 'x');
    for (auto _ : state) {
      bool answered = false;
      // The callback holds a reference to a local of this iteration, so the loop below must not be
      // left before the reply has set it.
      pair.app().send("bench/echo", message, &gui, [&answered](const QByteArray&) { answered = true; });
      while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  QMetaObject::invokeMethod(platformContext, &QObject::deleteLater);
  platformThread.quit();
  // A QThread must have finished before it is destroyed, and this one is a local.
  platformThread.wait();
}
// Wall time counts, since the calling thread sleeps while the other one works.
BENCHMARK(BM_MessengerRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
