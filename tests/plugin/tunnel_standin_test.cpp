#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace {

constexpr int kFinishMs = 10000;

struct StandinRun {
  int exitCode;
  QProcess::ExitStatus status;
  QString out;
  QString err;
};

// The mode goes into a copy of the environment given to the child alone, so one run's behaviour
// cannot leak into the next.
StandinRun runStandin(const QStringList& args, const QString& mode = {}) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  if (!mode.isEmpty()) env.insert("TOVRIN_TUNNEL_STANDIN", mode);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(TOVRIN_TUNNEL_STANDIN_PATH), args);
  p.waitForFinished(kFinishMs);
  return {p.exitCode(), p.exitStatus(), p.readAllStandardOutput(), p.readAllStandardError()};
}

class StandinTest : public ::testing::Test {
 protected:
  QString writeConfig(const std::string& text) {
    const QString path = dir_.path() + "/c.toml";
    tovrin::corvel_native::testing::writeFile(path.toStdString(), text);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(StandinTest, UsageSaysItCarriesNoTraffic) {
  const StandinRun help = runStandin({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains("carries no traffic"));
  EXPECT_EQ(runStandin({}).exitCode, 64);
  EXPECT_EQ(runStandin({"--config"}).exitCode, 64);
}

TEST_F(StandinTest, BadOrMissingConfigurationFailsWithoutEchoingIt) {
  const StandinRun bad = runStandin({"--config", writeConfig("password = \"hunter2\"\n[[broken\n")});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.err.contains("line 2"));
  EXPECT_FALSE(bad.err.contains("hunter2"));
  EXPECT_EQ(runStandin({"--config", dir_.path() + "/absent.toml"}).exitCode, 2);
}

TEST_F(StandinTest, TestBehavioursExitEarlyOrCrash) {
  const QString config = writeConfig("a = 1\n");
  EXPECT_EQ(runStandin({"--config", config}, "exit-early").exitCode, 1);
  // Judged by status, because Qt gives exitCode a meaning only after a normal exit.
  EXPECT_EQ(runStandin({"--config", config}, "crash").status, QProcess::CrashExit);
  EXPECT_EQ(runStandin({"--config", config}, "crash-after-ms=50").status, QProcess::CrashExit);
}

}  // namespace
