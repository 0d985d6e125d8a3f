/*
 * Runs the real program as a later start while this process holds the instance lock, and judges it
 * by its exit code, the links that arrive and the time it takes. One test serves the socket and
 * expects the link; the other serves nothing and expects the program to give up, still with exit
 * code zero.
 */
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// This test process plays the first instance: it holds the lock and serves the socket in the
// folder the program finds through XDG_RUNTIME_DIR.
class SecondInstanceTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return std::filesystem::path(dir_.path().toStdString()) / "tovrin"; }

  int runProgram(const QStringList& arguments, qint64* elapsedMs = nullptr) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", dir_.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    program.start(TOVRIN_PROGRAM, arguments);
    EXPECT_TRUE(program.waitForFinished(30000));
    if (elapsedMs) *elapsedMs = timer.elapsed();
    // A crash becomes -1, which neither test accepts.
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  }

  QTemporaryDir dir_;
};

TEST_F(SecondInstanceTest, ForwardsItsLinkToTheFirstAndExits) {
  platform::InstanceLock lock(folder());
  ASSERT_TRUE(lock.held());
  // The server's callback and the waiting test share the list, so both touch it under this mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> links;
  platform::DeepLinkPipeServer server(folder() / std::string(platform::kDeepLinkPipeName), [&](std::string link) {
    std::lock_guard guard(mutex);
    links.push_back(std::move(link));
    changed.notify_all();
  });
  ASSERT_TRUE(server.start());

  const std::string link = "tovrin://join?code=" + std::string(1500, 'z');
  EXPECT_EQ(runProgram({"--flag", QString::fromStdString(link)}), 0);
  // Without a link nothing is sent.
  EXPECT_EQ(runProgram({"--flag"}), 0);

  std::unique_lock guard(mutex);
  // The condition also covers a link that came before the wait began. Comparing the whole list
  // then catches a link delivered twice.
  changed.wait_for(guard, std::chrono::seconds(5), [&] { return !links.empty(); });
  EXPECT_EQ(links, std::vector<std::string>{link});
}

TEST_F(SecondInstanceTest, GivesUpAfterTwentyPausedAttemptsWhenNobodyServes) {
  platform::InstanceLock lock(folder());
  ASSERT_TRUE(lock.held());
  qint64 elapsed = 0;
  EXPECT_EQ(runProgram({"tovrin://lost"}, &elapsed), 0);
  // The lower bound shows that the program kept trying instead of leaving at the first failure.
  EXPECT_GE(elapsed, 1900);
}

}  // namespace
