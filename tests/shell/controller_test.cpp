/*
 * Drives a controller that runs asynchronous operations one at a time, then checks its listeners
 * and the widget that rebuilds from its state. In the queue tests, operations, callbacks and the
 * error hook append to one shared event log, so comparing the log checks their order as well as
 * their presence. Time moves only when a test advances the manual clock. Operations keep pointers
 * to the clock and the log, so both are declared before the controller and must outlive it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <stdexcept>

#include "common/async/guarded.h"
#include "common/controller/sequential_controller_handler.h"
#include "common/controller/state_consumer.h"
#include "support/manual_clock.h"

using namespace tovrin;
using namespace std::chrono_literals;

namespace {

// Has no equality operator, so the consumer tests can show that a new but equal state still counts
// as a change.
struct Counter {
  int value = 0;
};

// Combines state and queue in one object and hands itself to the queue as the controller to report
// to. The state base is listed first, so it is already built when the queue base receives the
// reference.
class TestController : public BaseStateController<Counter>, public SequentialControllerHandler {
 public:
  explicit TestController(std::vector<std::string>& events)
      : BaseStateController(Counter{}), SequentialControllerHandler(static_cast<BaseController&>(*this)), events_(events) {}

  // Needs a non-null pointer, because it rethrows it to get at the message. The entry is logged
  // before the optional throw, so a failing hook still leaves a trace.
  void onError(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      events_.push_back(std::string("hook:") + e.what());
    }
    if (throwInHook) throw std::runtime_error("hook failed");
  }

  bool throwInHook = false;

 private:
  std::vector<std::string>& events_;
};

// Coroutines take their state as parameters (no capturing lambda coroutines).
QCoro::Task<void> step(tovrin::testing::ManualClock* clock, std::vector<std::string>* events, std::string name,
                       microseconds delay, bool fail) {
  // QCoro tasks begin running when called, so this entry appears at once and the coroutine first
  // pauses at the sleep.
  events->push_back(name + ":start");
  co_await clock->sleep(delay);
  // Logged before the failure, so a failed operation still shows its end.
  events->push_back(name + ":end");
  if (fail) throw std::runtime_error(name);
}

// Logs first and fails second. The co_return makes this a coroutine even when it throws, so the
// exception travels in the task instead of out of the call.
QCoro::Task<void> note(std::vector<std::string>* events, std::string text, bool fail) {
  events->push_back(text);
  if (fail) throw std::runtime_error(text);
  co_return;
}

// Returns a plain lambda that starts the coroutine only when the queue calls it. Name and delay
// are copied into it, while the clock and log are held by reference.
SequentialControllerHandler::Operation op(tovrin::testing::ManualClock& clock, std::vector<std::string>& events,
                                          std::string name, microseconds delay, bool fail = false) {
  return [&clock, &events, name, delay, fail] { return step(&clock, &events, name, delay, fail); };
}

SequentialControllerHandler::OnComplete done(std::vector<std::string>& events, std::string name, bool fail = false) {
  return [&events, name, fail] { return note(&events, name + ":done", fail); };
}

// Ignores the exception it is given, because the hook's log entry already carries the message.
SequentialControllerHandler::OnError failed(std::vector<std::string>& events, std::string name, bool fail = false) {
  return [&events, name, fail](std::exception_ptr) { return note(&events, name + ":error", fail); };
}

}  // namespace

TEST(SequentialControllerHandlerTest, RunsOperationsOneAfterAnother) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  TestController controller(events);
  auto a = controller.handle(op(clock, events, "a", 30ms), done(events, "a"));
  auto b = controller.handle(op(clock, events, "b", 10ms), done(events, "b"));
  auto c = controller.handle(op(clock, events, "c", 0ms), done(events, "c"));
  // "a" starts inside handle, while "b" and "c" wait their turn even though "c" has no delay of
  // its own.
  EXPECT_EQ(events, (std::vector<std::string>{"a:start"}));
  // One advance has to carry the whole chain: "b" does not ask for its sleep until "a" and its
  // completion callback are done.
  clock.advance(100ms);
  EXPECT_TRUE(a.isReady() && b.isReady() && c.isReady());
  EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end", "a:done", "b:start", "b:end", "b:done", "c:start",
                                              "c:end", "c:done"}));
  // A later operation starts a new runner.
  auto d = controller.handle(op(clock, events, "d", 0ms), done(events, "d"));
  clock.flush();
  EXPECT_TRUE(d.isReady());
  EXPECT_EQ(events.back(), "d:done");
}

TEST(SequentialControllerHandlerTest, FailureRunsHookErrorThenCompletionAndQueueGoesOn) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  TestController controller(events);
  auto a = controller.handle(op(clock, events, "a", 10ms, true), done(events, "a"), failed(events, "a"));
  auto b = controller.handle(op(clock, events, "b", 10ms), done(events, "b"), failed(events, "b"));
  clock.advance(50ms);
  // The order after a failure is hook, error callback, completion callback, and only then the next
  // operation.
  EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end", "hook:a", "a:error", "a:done", "b:start", "b:end",
                                              "b:done"}));
  ASSERT_TRUE(a.isReady());
  // The failure is not passed on through the returned task; callers see a finished task without an
  // error.
  EXPECT_FALSE(a.hasError());
}

TEST(SequentialControllerHandlerTest, CallbackErrorsGoToTheHook) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  TestController controller(events);
  // Three failures lead to three hook calls: the operation's "a", then "a:error" from the error
  // callback, then "a:done" from the completion callback. None of them stops the next step.
  auto a = controller.handle(op(clock, events, "a", 0ms, true), done(events, "a", true), failed(events, "a", true));
  clock.flush();
  EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end", "hook:a", "a:error", "hook:a:error", "a:done",
                                              "hook:a:done"}));
  EXPECT_TRUE(a.isReady());
  EXPECT_FALSE(a.hasError());
}

TEST(SequentialControllerHandlerTest, ThrowingHookStillCompletes) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  std::vector<std::string> reported;
  // The zone handler is shared by the whole process and captures a local by reference, so it must
  // be reset before this test returns.
  GuardedZone::setHandler([&](std::string_view, std::exception_ptr) { reported.push_back("zone"); });
  {
    TestController controller(events);
    controller.throwInHook = true;
    // With a throwing hook the error callback is skipped, so "a:error" is missing from the log,
    // yet completion still runs and "b" follows.
    auto a = controller.handle(op(clock, events, "a", 0ms, true), done(events, "a"), failed(events, "a"));
    auto b = controller.handle(op(clock, events, "b", 0ms), done(events, "b"));
    clock.flush();
    EXPECT_TRUE(a.isReady() && b.isReady());
    // The hook's own failure is sent to the hook once more; its failure there reaches the zone.
    EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end", "hook:a", "a:done", "hook:hook failed", "b:start",
                                                "b:end", "b:done"}));
  }
  GuardedZone::resetHandler();
  // One report: the first hook failure goes back to the hook, and only the second failure, raised
  // while handling it, leaves the controller.
  EXPECT_EQ(reported.size(), 1u);
}

TEST(SequentialControllerHandlerTest, DisposeSkipsQueuedAndLaterCallbacks) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  TestController controller(events);
  auto a = controller.handle(op(clock, events, "a", 10ms, true), done(events, "a"), failed(events, "a"));
  auto b = controller.handle(op(clock, events, "b", 10ms), done(events, "b"));
  // At this point "a" is asleep and "b" is still queued, which covers both states in one test.
  controller.dispose();
  clock.advance(50ms);
  // "a" was running: it ends, but neither hook nor callbacks run; "b" never starts.
  EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end"}));
  // The skipped operation's task also finishes, without an error, so nobody awaiting it hangs.
  EXPECT_TRUE(a.isReady() && b.isReady());
  EXPECT_FALSE(b.hasError());
}

// The running operation ends on its own, but no callback runs for it; the queued one never starts.
// Neither caller waits for work that will never be handled.
TEST(SequentialControllerHandlerTest, ControllerDeletedMidOperationIsTreatedAsDisposed) {
  tovrin::testing::ManualClock clock;
  std::vector<std::string> events;
  auto controller = std::make_unique<TestController>(events);
  auto a = controller->handle(op(clock, events, "a", 10ms), done(events, "a"));
  auto b = controller->handle(op(clock, events, "b", 10ms), done(events, "b"));
  controller.reset();
  // Both tasks are ready as soon as the controller is gone, before the clock moves.
  EXPECT_TRUE(a.isReady() && b.isReady());
  EXPECT_FALSE(a.hasError() || b.hasError());
  // The sleeping coroutine resumes here without its controller. It uses only the clock, the log
  // and its own copies, which are still alive.
  clock.advance(50ms);
  EXPECT_EQ(events, (std::vector<std::string>{"a:start", "a:end"}));
}

TEST(BaseControllerTest, NotifiesInOrderAndNotAfterDispose) {
  std::vector<std::string> events;
  TestController controller(events);
  std::vector<int> calls;
  controller.addListener([&] { calls.push_back(1); });
  const ListenerId second = controller.addListener([&] { calls.push_back(2); });
  controller.setState(Counter{1});
  controller.removeListener(second);
  controller.setState(Counter{2});
  // The first change reaches both listeners in the order they were added, and the second reaches
  // only the one left.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));

  controller.dispose();
  // Disposing twice must have no further effect.
  controller.dispose();
  EXPECT_TRUE(controller.isDisposed());
  // An id of 0 means the listener was not registered.
  EXPECT_EQ(controller.addListener([&] { calls.push_back(3); }), 0u);
  controller.setState(Counter{7});
  EXPECT_EQ(controller.state().value, 7);  // stored, nobody told
  EXPECT_EQ(calls.size(), 3u);
}

TEST(StateConsumerTest, RebuildsOnANewStateObjectOnly) {
  std::vector<std::string> events;
  TestController controller(events);
  std::vector<int> built;
  // The builder gets the widget it returned last time, or null on the first build. The cast holds
  // because this builder returns only labels.
  StateConsumer<Counter> consumer(&controller, [&](QWidget* previous, const Counter& s) -> QWidget* {
    built.push_back(s.value);
    auto* label = previous ? static_cast<QLabel*>(previous) : new QLabel;
    label->setText(QString::number(s.value));
    return label;
  });
  // The constructor builds once from the current state, without waiting for a change.
  EXPECT_EQ(built, (std::vector<int>{0}));

  controller.setState(controller.stateRef());  // the same object: nothing
  EXPECT_EQ(built.size(), 1u);
  controller.setState(Counter{0});  // equal but new: rebuild
  controller.setState(Counter{5});
  EXPECT_EQ(built, (std::vector<int>{0, 0, 5}));
  EXPECT_EQ(static_cast<QLabel*>(consumer.content())->text(), "5");
}

TEST(StateConsumerTest, DefersARebuildDuringAFrame) {
  std::vector<std::string> events;
  TestController controller(events);
  int builds = 0;
  StateConsumer<Counter> consumer(&controller, [&](QWidget*, const Counter&) -> QWidget* {
    ++builds;
    return new QWidget;
  });
  {
    // While this scope is open, state changes only mark the widget for a rebuild, so the count
    // stays at the one from construction.
    FramePhase::Scope frame;
    controller.setState(Counter{1});
    controller.setState(Counter{2});
    EXPECT_EQ(builds, 1);
  }
  // The postponed rebuild arrives through the event loop, so events must be processed after the
  // frame scope has closed.
  QCoreApplication::processEvents();
  EXPECT_EQ(builds, 2);  // one deferred rebuild for both changes
}

TEST(StateConsumerTest, SwitchesControllersAndSurvivesTheirEnd) {
  std::vector<std::string> events;
  auto first = std::make_unique<TestController>(events);
  TestController second(events);
  second.setState(Counter{9});
  std::vector<int> built;
  StateConsumer<Counter> consumer(first.get(), [&](QWidget*, const Counter& s) -> QWidget* {
    built.push_back(s.value);
    return nullptr;
  });
  // Switching rebuilds at once from the new controller's state, which is where the 9 in the
  // expected list comes from.
  consumer.setController(&second);
  first->setState(Counter{3});  // no longer listened to
  second.setState(Counter{4});
  EXPECT_EQ(built, (std::vector<int>{0, 9, 4}));
  // One controller is destroyed after the consumer left it, the other is disposed while still
  // attached. Neither may cause another build.
  first.reset();
  second.dispose();
  second.setState(Counter{5});
  EXPECT_EQ(built.size(), 3u);
}

TEST(StateConsumerTest, NumbersCompareByValue) {
  class IntController : public BaseStateController<int> {
   public:
    IntController() : BaseStateController(1) {}
  } controller;
  int builds = 0;
  StateConsumer<int> consumer(&controller, [&](QWidget*, const int&) -> QWidget* {
    ++builds;
    return nullptr;
  });
  // For int an equal value is no change, unlike the Counter case, so setting 1 over 1 builds
  // nothing.
  controller.setState(1);
  EXPECT_EQ(builds, 1);
  controller.setState(2);
  EXPECT_EQ(builds, 2);
}
