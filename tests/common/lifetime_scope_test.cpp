#include "common/async/boundary.h"
#include "common/async/broadcast.h"
#include "common/async/connect_guarded.h"
#include "common/async/lifetime_scope.h"
#include "common/async/scoped_request.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using tovrin::Attempt;
using tovrin::AttemptSuperseded;
using tovrin::CancelledException;
using tovrin::Completer;
using tovrin::Future;
using tovrin::LifetimeScope;
using tovrin::OwnerGone;
using tovrin::ScopedTask;
using tovrin::testing::ManualClock;
namespace t = tovrin;

namespace {

// What the coroutines under test did: body lines after a wait, catch blocks, locals destroyed.
struct Trace {
  int afterWait = 0;
  int caught = 0;
  int localsDestroyed = 0;
};

struct Local {
  Trace* trace;
  explicit Local(Trace& t) : trace(&t) {}
  Local(const Local&) = delete;
  ~Local() { ++trace->localsDestroyed; }
};

QCoro::Task<int> viaQCoro(Future<int> f) { co_return co_await f; }

// An object with member coroutines. Every body reads a member after its wait, so a resume into
// a destroyed owner is a heap-use-after-free under ASan, not just a wrong count.
class Owner {
 public:
  explicit Owner(Trace& trace) : trace_(trace) {}
  LifetimeScope& lifetimeScope() { return lifetime_; }

  template <class A>
  ScopedTask<int> waitThen(A awaitable) {
    Local local(trace_);
    try {
      co_await std::move(awaitable);
      ++trace_.afterWait;
      co_return offset_;
    } catch (...) {
      ++trace_.caught;
      throw;
    }
  }

  ScopedTask<int> add(Future<int> f) {
    Local local(trace_);
    const int v = co_await f;
    ++trace_.afterWait;
    co_return v + offset_;
  }

  // A member coroutine awaiting another of the same owner.
  ScopedTask<int> chain(Future<int> f) {
    Local local(trace_);
    try {
      const int v = co_await add(f);
      ++trace_.afterWait;
      co_return v + offset_;
    } catch (...) {
      ++trace_.caught;
      throw;
    }
  }

  ScopedTask<int> attempted(Attempt attempt, Future<int> f) {
    Local local(trace_);
    const int v = co_await f;
    ++trace_.afterWait;
    co_return v + offset_ + static_cast<int>(attempt.id()) * 100;
  }

  // Begins its own attempt, as a connect flow does.
  ScopedTask<int> beginsItsOwn(Future<int> f) {
    co_await t::bindAttempt(lifetime_.beginAttempt());
    Local local(trace_);
    const int v = co_await f;
    ++trace_.afterWait;
    co_return v + offset_;
  }

  // Runs `before` (which may destroy this owner) and then waits.
  ScopedTask<int> destroyThenWait(std::function<void()> before, Future<int> f) {
    Local local(trace_);
    before();
    co_await f;
    ++trace_.afterWait;
    co_return offset_;
  }

  ScopedTask<std::unique_ptr<int>> makeBox(Future<int> f) {
    const int v = co_await f;
    co_return std::make_unique<int>(v + offset_);
  }

  ScopedTask<void> fail(Future<int> f) {
    co_await f;
    throw std::runtime_error("escaped " + std::to_string(offset_));
  }

  Attempt begin() { return lifetime_.beginAttempt(); }

 private:
  Trace& trace_;
  int offset_ = 1;
  LifetimeScope lifetime_;
};

// Another object's coroutine awaiting the owner's: alive while the owner goes.
class Caller {
 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }
  ScopedTask<std::string> call(Owner& owner, Future<int> f) {
    try {
      co_return std::to_string(co_await owner.add(f));
    } catch (const CancelledException& e) {
      co_return std::string(e.what());
    }
  }

 private:
  LifetimeScope lifetime_;
};

// A free helper joins a scope through its first parameter.
ScopedTask<int> freeWait(LifetimeScope& scope, Trace& trace, Future<int> f) {
  Local local(trace);
  const int v = co_await f;
  ++trace.afterWait;
  co_return v;
}

QCoro::Task<std::string> plainCaller(Owner& owner, Future<int> f) {
  try {
    co_return std::to_string(co_await owner.add(f));
  } catch (const OwnerGone&) {
    co_return "owner gone";
  }
}

// Counts what reaches the guarded zone.
class ZoneRecorder {
 public:
  ZoneRecorder() {
    t::GuardedZone::setHandler([this](std::string_view what, std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        reports.push_back(std::string(what) + ": " + e.what());
      }
    });
  }
  ~ZoneRecorder() { t::GuardedZone::resetHandler(); }
  std::vector<std::string> reports;
};

// Everything a wait can be on, each with the way its source completes.
struct Source {
  Completer<int> completer;
  ManualClock clock;
  QAction emitter;
  Trace otherTrace;
  std::unique_ptr<Owner> other = std::make_unique<Owner>(otherTrace);
};

struct WaitKind {
  const char* name;
  std::function<ScopedTask<int>(Owner&, Source&)> start;
  std::function<void(Source&)> release;
};

const std::vector<WaitKind>& waitKinds() {
  static const std::vector<WaitKind> kinds{
      {"our future", [](Owner& o, Source& s) { return o.waitThen(s.completer.future()); },
       [](Source& s) { s.completer.complete(5); }},
      {"a QCoro task", [](Owner& o, Source& s) { return o.waitThen(viaQCoro(s.completer.future())); },
       [](Source& s) { s.completer.complete(5); }},
      {"a sleep on virtual time", [](Owner& o, Source& s) { return o.waitThen(s.clock.sleep(1s)); },
       [](Source& s) { s.clock.advance(1s); }},
      {"a Qt signal", [](Owner& o, Source& s) { return o.waitThen(qCoro(&s.emitter, &QAction::triggered)); },
       [](Source& s) {
         s.emitter.trigger();
         QCoreApplication::processEvents();  // the signal resumes through a queued call
       }},
      {"another owner's task", [](Owner& o, Source& s) { return o.waitThen(s.other->add(s.completer.future())); },
       [](Source& s) { s.completer.complete(5); }},
  };
  return kinds;
}

}  // namespace

TEST(LifetimeScope, WhileTheOwnerLivesEveryKindOfWaitResumesTheBody) {
  for (const auto& kind : waitKinds()) {
    SCOPED_TRACE(kind.name);
    Trace trace;
    Source source;
    auto owner = std::make_unique<Owner>(trace);
    auto task = kind.start(*owner, source);
    EXPECT_FALSE(task.isReady());
    kind.release(source);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(t::testsupport::waitTask(std::move(task).toTask()), 1);
    EXPECT_EQ(trace.afterWait, 1);
    EXPECT_EQ(trace.localsDestroyed, 1);
  }
}

TEST(LifetimeScope, OwnerDestroyedDuringAnyWaitRunsNoFurtherLineAndEndsLocalsOnce) {
  for (const auto& kind : waitKinds()) {
    SCOPED_TRACE(kind.name);
    Trace trace;
    Source source;
    auto owner = std::make_unique<Owner>(trace);
    auto task = kind.start(*owner, source);
    owner.reset();
    kind.release(source);
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(task.endedQuietly());
    EXPECT_EQ(trace.afterWait, 0);
    EXPECT_EQ(trace.caught, 0) << "a catch block of the body must not see the end";
    EXPECT_EQ(trace.localsDestroyed, 1);
  }
}

TEST(LifetimeScope, WithdrawableWaitsEndWithTheOwnerAndLeakNothingWhenTheSourceNeverCompletes) {
  // Our future and another owner's task can take a wait back: the frame ends with the owner,
  // before its source does anything, and LSan sees no frame left when the source goes unfinished.
  for (const auto& kind : {waitKinds()[0], waitKinds()[4]}) {
    SCOPED_TRACE(kind.name);
    Trace trace;
    auto source = std::make_unique<Source>();
    auto owner = std::make_unique<Owner>(trace);
    auto task = kind.start(*owner, *source);
    owner.reset();
    EXPECT_TRUE(task.endedQuietly());
    EXPECT_EQ(trace.localsDestroyed, 1);
    source->other.reset();
    source.reset();
    EXPECT_EQ(trace.afterWait, 0);
  }
}

TEST(LifetimeScope, AChainOfTheDeadOwnersCoroutinesEndsQuietly) {
  Trace trace;
  Completer<int> source;
  auto owner = std::make_unique<Owner>(trace);
  ZoneRecorder zone;
  auto chain = owner->chain(source.future());
  owner->lifetimeScope().spawn(owner->chain(source.future()), "second chain");
  owner->lifetimeScope().spawn(freeWait(owner->lifetimeScope(), trace, source.future()), "free helper");
  owner.reset();
  source.complete(1);
  EXPECT_TRUE(chain.endedQuietly());
  EXPECT_EQ(trace.afterWait, 0);
  EXPECT_EQ(trace.caught, 0);
  EXPECT_EQ(trace.localsDestroyed, 5) << "two frames of two chains and the helper, each local once";
  EXPECT_TRUE(zone.reports.empty());
}

TEST(LifetimeScope, ALiveCallerOfADeadOwnersCoroutineGetsOwnerGone) {
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "a ScopedTask caller" : "a QCoro::Task caller");
    Trace trace;
    Completer<int> source;
    auto owner = std::make_unique<Owner>(trace);
    Caller caller;
    auto answer = scoped ? caller.call(*owner, source.future()).toTask() : plainCaller(*owner, source.future());
    owner.reset();
    source.complete(1);
    const std::string got = t::testsupport::waitTask(std::move(answer));
    EXPECT_EQ(got, scoped ? OwnerGone().what() : "owner gone");
    EXPECT_EQ(trace.afterWait, 0);
    EXPECT_EQ(trace.localsDestroyed, 1);
  }
}

TEST(LifetimeScope, ASupersededAttemptEndsAtItsNextWaitWhileTheNewOneRuns) {
  Trace trace;
  Owner owner(trace);
  Completer<int> first;
  Completer<int> second;
  auto old = owner.attempted(owner.begin(), first.future());
  auto current = owner.attempted(owner.begin(), second.future());
  first.complete(1);
  EXPECT_TRUE(old.endedQuietly());
  EXPECT_EQ(trace.afterWait, 0);
  second.complete(2);
  EXPECT_EQ(t::testsupport::waitTask(std::move(current).toTask()), 2 + 1 + 200);
  EXPECT_EQ(trace.localsDestroyed, 2);

  // A live caller learns why; a cancel (endAttempts) ends the current one the same way, and an
  // attempt that is stale before it starts runs no line at all.
  Completer<int> third;
  auto cancelled = owner.attempted(owner.begin(), third.future());
  owner.lifetimeScope().endAttempts();
  third.complete(3);
  EXPECT_THROW(t::testsupport::waitTask(std::move(cancelled).toTask()), AttemptSuperseded);
  const Attempt stale = owner.begin();
  owner.lifetimeScope().endAttempts();
  auto never = owner.attempted(stale, Completer<int>().future());
  EXPECT_TRUE(never.endedQuietly());
  EXPECT_EQ(trace.afterWait, 1);
  EXPECT_EQ(trace.localsDestroyed, 3);

  // An attempt bound inside the body counts from there on.
  Completer<int> fourth;
  auto bound = owner.beginsItsOwn(fourth.future());
  owner.begin();
  fourth.complete(4);
  EXPECT_TRUE(bound.endedQuietly());
  EXPECT_EQ(trace.afterWait, 1);
  EXPECT_EQ(trace.localsDestroyed, 4);
}

TEST(LifetimeScope, FailuresPropagateAndCatchBlocksRunWhileTheOwnerLives) {
  Trace trace;
  Owner owner(trace);
  Completer<int> source;
  auto task = owner.waitThen(source.future());
  source.completeError(std::runtime_error("refused"));
  EXPECT_EQ(trace.caught, 1);
  try {
    t::testsupport::waitTask(std::move(task).toTask());
    ADD_FAILURE() << "no failure reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  EXPECT_EQ(trace.localsDestroyed, 1);
}

TEST(LifetimeScope, SpawnReportsAnEscapedFailureOnceAndAQuietEndNever) {
  ZoneRecorder zone;
  Trace trace;
  Completer<int> source;
  auto owner = std::make_unique<Owner>(trace);
  owner->lifetimeScope().spawn(owner->fail(source.future()), "failing work");
  t::spawnGuarded(owner->fail(Completer<int>().future()), "work of a dead owner");
  owner->lifetimeScope().spawn(owner->attempted(owner->begin(), Completer<int>().future()), "superseded");
  owner->lifetimeScope().endAttempts();
  source.complete(0);
  owner.reset();
  ASSERT_EQ(zone.reports.size(), 1u);
  EXPECT_EQ(zone.reports[0], "failing work: escaped 1");
}

TEST(LifetimeScope, AnOwnerDestroyedByTheBodyItselfEndsTheBodyAtItsNextWait) {
  Trace trace;
  auto owner = std::make_unique<Owner>(trace);
  Completer<int> source;
  auto task = owner->destroyThenWait([&owner] { owner.reset(); }, source.future());
  EXPECT_TRUE(task.endedQuietly());
  source.complete(1);
  EXPECT_EQ(trace.afterWait, 0);
  EXPECT_EQ(trace.localsDestroyed, 1);
}

TEST(LifetimeScope, MoveOnlyResultsAndTheGenericHelpersWork) {
  Trace trace;
  Owner owner(trace);
  ManualClock clock;

  Completer<int> boxed;
  auto box = owner.makeBox(boxed.future());
  boxed.complete(41);
  EXPECT_EQ(*t::testsupport::waitTask(std::move(box)), 42);

  // withTimeout ends the wait, not the work; the late result is dropped.
  Completer<int> slow;
  auto timed = t::toFuture(t::withTimeout(owner.add(slow.future()), 1s, clock));
  clock.advance(1s);
  EXPECT_TRUE(timed.hasError());
  EXPECT_THROW(timed.get(), t::TimeoutException);
  slow.complete(1);
  EXPECT_EQ(trace.afterWait, 1);

  Completer<int> a;
  Completer<int> b;
  std::vector<QCoro::Task<int>> both;
  both.push_back(owner.add(a.future()));
  both.push_back(owner.add(b.future()));
  auto all = t::toFuture(t::whenAll(std::move(both)));
  b.complete(20);
  a.complete(10);
  EXPECT_EQ(all.get(), (std::vector<int>{11, 21}));
}

// What an owner hands out (a callback, a request someone may call again later) reaches it only
// while it lives.
TEST(LifetimeScope, CallablesHandedOutReachTheOwnerOnlyWhileItLives) {
  Trace trace;
  auto owner = std::make_unique<Owner>(trace);
  int calls = 0;
  auto callback = owner->lifetimeScope().whileAlive([&calls](int n) { calls += n; });
  auto request = t::scopedRequest(owner->lifetimeScope(), [o = owner.get()](Future<int> f) { return o->add(f); });
  const auto alive = t::aliveCheck(owner->lifetimeScope());
  Completer<int> two;
  two.complete(2);

  callback(1);
  EXPECT_EQ(t::testsupport::waitTask(request(two.future())), 3);
  EXPECT_TRUE(alive());

  owner.reset();
  callback(1);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(t::testsupport::waitTask(request(two.future())), OwnerGone);
  EXPECT_FALSE(alive());
  EXPECT_EQ(trace.afterWait, 1);
}

namespace {

// `fn`, then `ran` set: for callbacks the event loop runs later.
std::function<void()> ranAfter(std::function<void()> fn, bool& ran) {
  return [fn = std::move(fn), &ran] {
    fn();
    ran = true;
  };
}

// Turns the event loop until `ran`, within a bound that no machine's pace reaches.
bool waitForEventLoop(const bool& ran) {
  QElapsedTimer waited;
  waited.start();
  while (!ran && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return ran;
}

// A receiver whose member slot fails, for connections made the member way.
class FailingReceiver : public QObject {
 public:
  void onRenamed(const QString& name) { throw std::runtime_error("member " + name.toStdString()); }
};

}  // namespace

// Every place a callback passes holds the rule itself: the callback that throws is reported once,
// naming the boundary and the line that set the callback up; the next callback of the same source
// still runs, and whoever fired the source never sees the failure.
TEST(Boundary, EveryPlaceCallbacksPassReportsAndGoesOn) {
  using Callback = std::function<void()>;
  struct Case {
    const char* name;
    std::string reported;  // the boundary's name in the report
    // Sets `bad` and then `good` up on a source and fires it; false when `good` never ran.
    std::function<bool(Callback bad, Callback good)> run;
  };
  const std::vector<Case> cases{
      {"future continuation", "future continuation",
       [](Callback bad, Callback good) {
         Completer<void> c;
         c.future().onReady(bad);
         c.future().onReady(good);
         c.complete();
         // Already ready: the callback runs at once, under the same rule.
         c.future().onReady(bad);
         return true;
       }},
      {"stream listener", "stream listener",
       [](Callback bad, Callback good) {
         t::Broadcast<int> stream;
         auto first = stream.listen([bad](const int&) { bad(); });
         auto second = stream.listen([good](const int&) { good(); });
         stream.add(1);
         return true;
       }},
      {"stream error listener", "stream error listener",
       [](Callback bad, Callback good) {
         t::Broadcast<int> stream;
         auto first = stream.listen({}, [bad](std::exception_ptr) { bad(); });
         auto second = stream.listen({}, [good](std::exception_ptr) { good(); });
         stream.addError(std::make_exception_ptr(std::runtime_error("upstream")));
         return true;
       }},
      {"virtual timer", "timer callback",
       [](Callback bad, Callback good) {
         ManualClock clock;
         auto a = clock.startTimer(1ms, bad);
         auto b = clock.startTimer(1ms, good);
         clock.advance(1ms);
         return true;
       }},
      {"Qt timer", "timer callback",
       [](Callback bad, Callback good) {
         t::QtTimers timers;
         bool ran = false;
         auto a = timers.startTimer(0ms, bad);
         auto b = timers.startTimer(0ms, ranAfter(good, ran));
         return waitForEventLoop(ran);
       }},
      {"deferred call", "deferred",
       [](Callback bad, Callback good) {
         QObject context;
         bool ran = false;
         t::deferGuarded(&context, "deferred", bad);
         t::deferGuarded(&context, "next", ranAfter(good, ran));
         return waitForEventLoop(ran);
       }},
      {"lambda slot", "renamed",
       [](Callback bad, Callback good) {
         QObject sender;
         t::connectGuarded(&sender, &QObject::objectNameChanged, &sender, "renamed", [bad] { bad(); });
         t::connectGuarded(&sender, &QObject::objectNameChanged, &sender, "next", [good](const QString&) { good(); });
         sender.setObjectName(QStringLiteral("renamed"));
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneRecorder zone;
    int bad = 0;
    int good = 0;
    bool fired = false;
    EXPECT_NO_THROW(fired = c.run(
                        [&bad] {
                          ++bad;
                          throw std::runtime_error("disk full");
                        },
                        [&good] { ++good; }));
    EXPECT_TRUE(fired);
    EXPECT_EQ(good, 1);
    ASSERT_EQ(zone.reports.size(), static_cast<std::size_t>(bad));
    ASSERT_GE(bad, 1);
    for (const std::string& report : zone.reports) {
      EXPECT_EQ(report.rfind(c.reported + " (lifetime_scope_test.cpp:", 0), 0u) << report;
      EXPECT_NE(report.find("): disk full"), std::string::npos) << report;
    }
  }
}

// A member slot is bound to its receiver and guarded the same way; the connection ends with the
// receiver.
TEST(Boundary, GuardedMemberSlotEndsWithItsReceiver) {
  ZoneRecorder zone;
  QObject sender;
  auto receiver = std::make_unique<FailingReceiver>();
  t::connectGuarded(&sender, &QObject::objectNameChanged, receiver.get(), "rename", &FailingReceiver::onRenamed);
  sender.setObjectName(QStringLiteral("a"));
  ASSERT_EQ(zone.reports.size(), 1u);
  EXPECT_NE(zone.reports[0].find("): member a"), std::string::npos) << zone.reports[0];
  receiver.reset();
  sender.setObjectName(QStringLiteral("b"));
  EXPECT_EQ(zone.reports.size(), 1u);
}

TEST(Boundary, GuardedCallAndSlotReportOnceAndGoOn) {
  ZoneRecorder zone;
  EXPECT_TRUE(t::guardedCall("quiet", [] {}));
  EXPECT_FALSE(t::guardedCall("loud", [] { throw std::runtime_error("disk full"); }));

  // A signal with an argument into slots that take it or not; the throwing one is reported
  // and the emission goes on to the next slot.
  QObject sender;
  QString seen;
  QObject::connect(&sender, &QObject::objectNameChanged, &sender,
                   t::guardedSlot("name slot", [](const QString& name) { throw std::runtime_error(name.toStdString()); }));
  QObject::connect(&sender, &QObject::objectNameChanged, &sender,
                   t::guardedSlot("second slot", [&seen](const QString& name) { seen = name; }));
  int bare = 0;
  QObject::connect(&sender, &QObject::objectNameChanged, &sender, t::guardedSlot("bare slot", [&bare] { ++bare; }));
  sender.setObjectName(QStringLiteral("renamed"));
  EXPECT_EQ(seen, QStringLiteral("renamed"));
  EXPECT_EQ(bare, 1);
  // A wrapped slot's report names the line that wrapped it.
  ASSERT_EQ(zone.reports.size(), 2u);
  EXPECT_EQ(zone.reports[0], "loud: disk full");
  EXPECT_EQ(zone.reports[1].rfind("name slot (lifetime_scope_test.cpp:", 0), 0u) << zone.reports[1];
  EXPECT_NE(zone.reports[1].find("): renamed"), std::string::npos) << zone.reports[1];
}
