/*
 * Tests the building blocks for asynchronous work: futures, time-outs, cancellation, joined and
 * shared tasks, timers, broadcasts and the worker thread. Most tests start coroutines on a
 * ManualClock, turn them into futures with toFuture, move the clock by exact steps and check what
 * is ready after each one. The worker test uses a real thread and the Qt event loop instead. The
 * last tests fix what happens to a wait when the object it depends on is destroyed.
 */
#include "common/async/broadcast.h"
#include "common/async/guarded.h"
#include "common/async/serial_worker.h"
#include "common/async/task.h"
#include "common/storage/storage_ready_gate.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using tovrin::testing::ManualClock;
namespace t = tovrin;

namespace {

// Holds the timers by reference across the suspension, so they must live until the sleep has
// ended.
QCoro::Task<int> valueAfter(t::Timers& timers, std::chrono::milliseconds d, int v) {
  co_await timers.sleep(d);
  co_return v;
}

QCoro::Task<int> failAfter(t::Timers& timers, std::chrono::milliseconds d) {
  co_await timers.sleep(d);
  throw std::runtime_error("boom");
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the call itself, before spawnGuarded had a task to guard.
QCoro::Task<void> throwNow() {
  throw std::runtime_error("escaped");
  co_return;
}

// Gives the message of the stored exception, or an empty string when the future holds a value.
template <class T>
std::string errorOf(const t::Future<T>& f) {
  try {
    f.get();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(Future, ManyAwaitersBeforeAndAfterCompletion) {
  t::Completer<int> c;
  // The future is a parameter and not a capture, so it lives in the coroutine's frame and not in
  // the lambda object.
  auto waitFor = [](t::Future<int> f) -> QCoro::Task<int> { co_return co_await f + 1; };
  auto early1 = t::toFuture(waitFor(c.future()));
  auto early2 = t::toFuture(waitFor(c.future()));
  EXPECT_FALSE(early1.isReady());
  EXPECT_TRUE(c.complete(41));
  EXPECT_FALSE(c.complete(7)) << "a second completion is ignored";
  // This waiter joins after completion and still gets 41 + 1 = 42, so the ignored 7 has not
  // replaced the value.
  auto late = t::toFuture(waitFor(c.future()));
  EXPECT_EQ(early1.get(), 42);
  EXPECT_EQ(early2.get(), 42);
  EXPECT_EQ(late.get(), 42);
}

TEST(WithTimeout, EndsTheWaitButNotTheWork) {
  ManualClock clock;
  // Made a future first so that the time-out and the test can both watch the same work.
  auto work = t::toFuture(valueAfter(clock, 5s, 7));
  auto waited = t::toFuture(t::withTimeout(work, 1s, clock));
  clock.advance(999ms);
  EXPECT_FALSE(waited.isReady());
  clock.advance(1ms);
  ASSERT_TRUE(waited.isReady());
  EXPECT_EQ(errorOf(waited), "operation timed out");
  EXPECT_FALSE(work.isReady());
  // 999 ms + 1 ms + 4 s make the full 5 s, so the work ends on its own schedule long after its
  // waiter gave up.
  clock.advance(4s);
  ASSERT_TRUE(work.isReady());
  EXPECT_EQ(work.get(), 7);
}

TEST(WithTimeout, ResultInTimeCancelsTheTimerAndFailuresPassThrough) {
  ManualClock clock;
  auto ok = t::toFuture(t::withTimeout(valueAfter(clock, 1s, 3), 2s, clock));
  auto bad = t::toFuture(t::withTimeout(failAfter(clock, 1s), 2s, clock));
  // Both tasks finish at 1 s, well before the limit of 2 s, one with a value and one with its own
  // error, which must not turn into a time-out.
  clock.advance(1s);
  EXPECT_EQ(ok.get(), 3);
  EXPECT_EQ(errorOf(bad), "boom");
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the time-out timers died with their waits";
}

TEST(WithCancellation, ReleasesEveryWaitAtOnce) {
  ManualClock clock;
  t::CancellationSource source;
  auto a = t::toFuture(t::withCancellation(valueAfter(clock, 10s, 1), source.token()));
  auto b = t::toFuture(t::withCancellation(valueAfter(clock, 20s, 2), source.token()));
  source.cancel();
  EXPECT_EQ(errorOf(a), "operation cancelled");
  EXPECT_EQ(errorOf(b), "operation cancelled");
  EXPECT_THROW(source.token().throwIfCancelled(), t::CancelledException);
  // A token made without a source has nothing that could cancel it.
  EXPECT_FALSE(t::CancellationToken().isCancelled());
  clock.advance(20s);  // let the abandoned work finish so nothing stays suspended
}

TEST(WhenAll, KeepsOrderAndRethrowsFirstFailureAfterAllFinish) {
  ManualClock clock;
  std::vector<QCoro::Task<int>> tasks;
  // The first task ends last, at 3 s against 1 s, so a result in order of completion would be {2,
  // 1}.
  tasks.push_back(valueAfter(clock, 3s, 1));
  tasks.push_back(valueAfter(clock, 1s, 2));
  auto all = t::toFuture(t::whenAll(std::move(tasks)));
  clock.advance(3s);
  ASSERT_TRUE(all.isReady());
  EXPECT_EQ(all.get(), (std::vector<int>{1, 2}));

  std::vector<QCoro::Task<int>> mixed;
  mixed.push_back(failAfter(clock, 1s));
  auto slow = t::toFuture(valueAfter(clock, 5s, 9));
  // The failing task comes first and ends at 1 s, while this one needs 5 s. The joined future is
  // therefore still open after 1 s and fails at 1 + 4 = 5 s.
  mixed.push_back([](t::Future<int> f) -> QCoro::Task<int> { co_return co_await f; }(slow));
  auto failed = t::toFuture(t::whenAll(std::move(mixed)));
  clock.advance(1s);
  EXPECT_FALSE(failed.isReady()) << "waits for the slow task before failing";
  clock.advance(4s);
  EXPECT_EQ(errorOf(failed), "boom");
}

TEST(SharedFuture, OneFlightServesEveryCaller) {
  ManualClock clock;
  t::SharedFuture<int> shared;
  int starts = 0;
  // The value is the number of the flight, so two callers that both read 1 must have shared one
  // start.
  auto factory = [&]() {
    ++starts;
    return valueAfter(clock, 1s, starts);
  };
  auto a = shared.run(factory);
  auto b = shared.run(factory);
  EXPECT_EQ(starts, 1);
  clock.advance(1s);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
  auto c = shared.run(factory);
  EXPECT_EQ(starts, 2) << "a finished flight does not block a new one";
  clock.advance(1s);
  EXPECT_EQ(c.get(), 2);
}

TEST(SpawnGuarded, ReportsEscapedExceptions) {
  std::string seen;
  // The handler is global and refers to a local string, so it has to be reset before the test
  // returns.
  t::GuardedZone::setHandler([&](std::string_view what, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      seen = std::string(what) + ": " + ex.what();
    }
  });
  t::spawnGuarded(throwNow(), "refresh");
  // A wait released on purpose (a worker stopped at the end) is no failure to report.
  t::spawnGuarded([]() -> QCoro::Task<void> { throw t::CancelledException("worker stopped"); co_return; }(),
                  "journal flush");
  t::GuardedZone::resetHandler();
  // The text still comes from the first task; a report of the cancellation would have overwritten
  // it.
  EXPECT_EQ(seen, "refresh: escaped");
}

TEST(Timers, PeriodicFiresPerPeriodAndStopsWhenHandleDies) {
  ManualClock clock;
  int ticks = 0;
  {
    // The handle owns the timer, and leaving this block stops it. One second holds four periods of
    // 250 ms.
    auto handle = clock.startPeriodic(250ms, [&] { ++ticks; });
    clock.advance(1s);
    EXPECT_EQ(ticks, 4);
  }
  clock.advance(1s);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  int fired = 0;
  // Without detach the temporary handle would die at the end of this statement and take the timer
  // with it.
  clock.startTimer(10ms, [&] { ++fired; }).detach();
  clock.advance(10ms);
  EXPECT_EQ(fired, 1) << "a detached one-shot still fires";
}

TEST(Broadcast, LazyListenDistinctAndCancelDuringDelivery) {
  int listens = 0;
  int cancels = 0;
  t::Broadcast<int> stream({.distinct = true, .onListen = [&] { ++listens; }, .onCancel = [&] { ++cancels; }});
  std::vector<int> got;
  // Declared ahead of the first listener, whose callback cancels it, and assigned further down.
  t::Subscription second;
  auto first = stream.listen([&](const int& v) {
    got.push_back(v);
    if (v == 3) second.cancel();
  });
  second = stream.listen([&](const int& v) { got.push_back(100 + v); });
  EXPECT_EQ(listens, 1);
  stream.add(1);
  stream.add(1);
  stream.add(3);
  stream.add(4);
  // The first 1 reaches both listeners as 1 and 101, and the repeated 1 is dropped as equal. On 3
  // the first listener cancels the second before its turn, so 103 is missing, and 4 reaches the
  // first alone.
  EXPECT_EQ(got, (std::vector<int>{1, 101, 3, 4}));
  first.cancel();
  // The second listener left earlier without a call to onCancel; it comes when the last one goes.
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(stream.hasListeners());
}

TEST(SerialWorker, ResultDroppedWithTheWorkerFailsItsWaiterOnTheNextTurn) {
  auto worker = std::make_unique<t::SerialWorker>();
  // Atomic because the worker's thread sets it while the test's thread polls it.
  std::atomic<bool> ran{false};
  auto waiting = t::toFuture(worker->run<int>([&ran] {
    ran = true;
    return 7;
  }));
  // The worker runs the job on its thread; its reply is still queued when the worker goes.
  while (!ran) std::this_thread::yield();
  worker.reset();
  EXPECT_FALSE(waiting.isReady()) << "nothing resumes inside the owner's destructor";
  // The failure is delivered by the event loop, so the waiter ends on this turn and not during the
  // reset above.
  QCoreApplication::processEvents();
  ASSERT_TRUE(waiting.isReady());
  EXPECT_EQ(errorOf(waiting), "worker stopped");
}

// A wait on an object that goes before it answers ends there as a cancellation; it used to keep
// its frame (and its awaiter) for ever.
TEST(OwnedWaits, EndAsACancellationWhenTheirSourceGoes) {
  // Each entry starts a wait, destroys the object it waits on and returns the future that is left.
  const std::vector<std::pair<const char*, std::function<t::Future<void>()>>> cases = {
      {"a sleep on timers that go",
       [] {
         auto clock = std::make_unique<ManualClock>();
         t::Future<void> slept = t::toFuture(clock->sleep(1s));
         clock.reset();
         return slept;
       }},
      {"a storage gate that goes unopened",
       [] {
         auto gate = std::make_unique<t::StorageReadyGate>();
         t::Future<void> opened = t::toFuture(gate->wait());
         gate.reset();
         return opened;
       }},
  };
  for (const auto& [name, waitOnGoneSource] : cases) {
    SCOPED_TRACE(name);
    const t::Future<void> wait = waitOnGoneSource();
    // No event loop turn is needed here: the wait has already ended when the source is gone,
    // unlike the worker's reply above.
    ASSERT_TRUE(wait.isReady());
    EXPECT_THROW(wait.get(), t::CancelledException);
  }
}
