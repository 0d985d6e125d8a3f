/*
 * Checks that waitTask() blocks on a coroutine and then returns its value, rethrows its exception
 * or gives up at a time limit. The helpers below supply these outcomes, some after a suspension
 * and one before any.
 */
#include "support/wait_task.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueAfterSleep(int value) {
  co_await QCoro::sleepFor(5ms);
  co_return value;
}

QCoro::Task<void> throwAfterSleep() {
  co_await QCoro::sleepFor(5ms);
  throw std::logic_error("late");
}

QCoro::Task<int> throwAtOnce() {
  throw std::logic_error("early");
  // Never reached, but it makes the function a coroutine. Without it the exception would leave the
  // call itself, before waitTask() had a task.
  co_return 0;
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

}  // namespace

TEST(WaitTask, ReturnsTheValueOrRethrows) {
  EXPECT_EQ(tovrin::testsupport::waitTask(valueAfterSleep(42)), 42);
  EXPECT_NO_THROW(tovrin::testsupport::waitTask(sleepFor(1ms)));
  EXPECT_THROW(tovrin::testsupport::waitTask(throwAfterSleep()), std::logic_error);
  EXPECT_THROW(tovrin::testsupport::waitTask(throwAtOnce()), std::logic_error);
}

TEST(WaitTask, GivesUpAfterTheLimit) {
  // Giving up both records a test failure and throws. The reporter catches the failure so that it
  // does not fail this test, and its scope closes before the checks so that they report normally.
  bool failed = false;
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    try {
      tovrin::testsupport::waitTask(sleepFor(100ms), 10ms);
    } catch (const std::runtime_error&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(failures.size(), 1);
  // Let the abandoned task end so nothing is left suspended at exit.
  tovrin::testsupport::waitTask(sleepFor(200ms));
}
