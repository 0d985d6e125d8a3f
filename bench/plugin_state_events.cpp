// How long a state change the monitor detects takes to reach an application listener: the
// tunnel stand-in is killed, and the time until the listener on the application's side of the
// messenger receives disconnected is measured. The budget is one scan period (250 ms) + 5 ms.
#include "corvel.h"
#include "host_api_codec.h"

#include "engine/event_channel.h"
#include "engine/plugin_registrar.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QThread>

#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = 10s;

// Runs the event loop, sleeping between events, until `done` holds or the limit passes.
template <class Done>
bool spinUntil(Done done) {
  // The loop is also the context of the single-shot timer, so when `done` holds early the pending
  // limit dies with it and cannot fire into a later wait.
  QEventLoop loop;
  QTimer poll;  // the latency is stamped in the listener, so a coarse re-check is enough
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(kWaitLimit, &loop, &QEventLoop::quit);
  // Checked first so that a condition that already holds costs no loop run. The check after it
  // decides the result, so reaching the limit gives false unless `done` holds by then.
  if (!done()) loop.exec();
  return done();
}

void BM_MonitorChangeReachesListener(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("plugin_events_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  QObject gui;
  QThread platformThread;
  platformThread.start();
  // Has no parent, because Qt does not move an object with a parent to another thread. It is
  // therefore deleted by hand at the end.
  auto* platformContext = new QObject;
  platformContext->moveToThread(&platformThread);
  {
    tovrin::engine::MessengerPair pair(&gui, platformContext);
    std::unique_ptr<tovrin::engine::PluginRegistrar> registrar;
    std::string hostDirectory;
    // Builds the plug-in on the platform thread. The call blocks until the lambda is done, so the
    // captured locals stay valid and hostDirectory is filled in before it is used below.
    QMetaObject::invokeMethod(
        platformContext,
        [&] {
          registrar = std::make_unique<tovrin::engine::PluginRegistrar>("Corvel", pair.platform(), platformContext);
          tovrin::corvel_native::PluginServices services = tovrin::corvel_native::PluginServices::system();
          services.paths.tempDirectory = dir.string();
          services.paths.appDataDirectory = dir.string();
          // Copied out before services is moved into registerCorvel.
          hostDirectory = services.paths.hostDirectory;
          tovrin::corvel_native::registerCorvel(*registrar, std::move(services));
        },
        Qt::BlockingQueuedConnection);

    // No lock guards these two: the listener is expected to run on this thread, where gui lives,
    // while spinUntil runs the event loop.
    std::vector<std::int64_t> events;
    Clock::time_point lastEventAt;
    auto subscription = tovrin::engine::EventChannel(pair.app(), "corvel_event_channel")
                            .listen(nullptr, &gui,
                                    {[&](const tovrin::engine::EncodableValue& e) {
                                       lastEventAt = Clock::now();
                                       events.push_back(*e.integer());
                                     },
                                     nullptr, nullptr});
    auto scanner = tovrin::platform::createSystemProcessScanner();
    const std::string tunnel = tovrin::corvel_native::tunnelExecutablePath(hostDirectory);
    const auto& codec = tovrin::corvel_native::HostApiCodecSerializer::instance();
    std::vector<double> samples;

    for (auto _ : state) {
      // Drops the 0 of the previous round, so the waits below see events of this round alone.
      events.clear();
      bool answered = false;
      pair.app().send(QString::fromStdString(tovrin::corvel::contract::hostApiChannel(tovrin::corvel::contract::op::kStart)),
                      codec.encodeMessage(tovrin::engine::EncodableList{"managed:1", "Bench", "a = 1", nullptr}), &gui,
                      [&](const QByteArray&) { answered = true; });
      // Waits for both the reply and event 1, in whichever order they come. From here on events is
      // not empty, which the later call of back() needs.
      if (!spinUntil([&] { return answered && !events.empty() && events.back() == 1; })) {
        state.SkipWithError("start did not answer");
        break;
      }
      const auto pids = scanner->findByExecutable(tunnel);
      // With more than one match the kill could hit a tunnel that does not belong to this session.
      if (pids.size() != 1) {
        state.SkipWithError("tunnel not found");
        break;
      }
      const auto killedAt = Clock::now();
      ::kill(pids.front(), SIGKILL);
      if (!spinUntil([&] { return events.back() == 0; })) {
        state.SkipWithError("no disconnected event");
        break;
      }
      // Uses the listener's own time stamp, so the 1 ms polling of spinUntil adds nothing to the
      // latency.
      const auto latency = std::chrono::duration<double>(lastEventAt - killedAt);
      state.SetIterationTime(latency.count());
      samples.push_back(latency.count() * 1000.0);
    }
    // The listener goes first, then the registrar on the thread that created it, both while the
    // messenger pair still exists.
    subscription.reset();
    QMetaObject::invokeMethod(platformContext, [&] { registrar.reset(); }, Qt::BlockingQueuedConnection);
    if (!samples.empty()) {
      std::sort(samples.begin(), samples.end());
      state.counters["median_ms"] = samples[samples.size() / 2];
      // For 20 samples this is index 18, the second largest; the median is index 10.
      state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
      state.counters["max_ms"] = samples.back();
    }
  }
  // Deleted on its own thread, and before quit: a blocking call needs that thread's event loop
  // still running to return.
  QMetaObject::invokeMethod(platformContext, [&] { delete platformContext; }, Qt::BlockingQueuedConnection);
  platformThread.quit();
  platformThread.wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MonitorChangeReachesListener)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
