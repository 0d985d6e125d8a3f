// Two-process tests: the test build of the program (the program's own start-up road over a test
// application that reports what reaches it) as the first instance, and the real program as the
// later starts. Each test has its own runtime folder and home, so no real instance is touched.
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"
#include "start_probe/gl_mappings.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kStartLimitMs = 30000;
// Copying the program's folder into a fresh prefix.
constexpr int kInstallLimitMs = 120000;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_RUNTIME_DIR", dir_.path());
    environment_.insert("HOME", dir_.filePath("home"));
    environment_.insert("XDG_DATA_HOME", dir_.filePath("home/data"));
    environment_.insert("XDG_CONFIG_HOME", dir_.filePath("home/config"));
    environment_.insert("LOCALAPPDATA", dir_.filePath("home/local"));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
  }

  void TearDown() override {
    if (first_.state() != QProcess::NotRunning) {
      first_.kill();
      first_.waitForFinished();
    }
  }

  std::filesystem::path dataFolder() const {
    return std::filesystem::path(dir_.filePath("home/data").toStdString()) / "Tovrin Rivu" / "Tovrin Dedezez";
  }
  std::filesystem::path lockFile() const { return dataFolder() / std::string(tovrin::platform::kInstanceLockName); }
  // The socket folder the first instance recorded in its lock file.
  std::filesystem::path folder() const {
    std::string record;
    std::getline(std::ifstream(lockFile()), record);
    return record;
  }

  // Starts the test build as the first instance and waits until its application has asked for the
  // start-up link (the socket server is up before the application runs).
  bool startFirst(const QStringList& arguments) {
    first_.setProcessEnvironment(environment_);
    first_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first_.start(RUNNER_TEST_PROGRAM, arguments);
    return waitForLine("startup ");
  }

  // Runs the real program to its end; its exit code, or -1 when it crashed or hung.
  int runProgram(const QStringList& arguments, qint64* elapsedMs = nullptr) {
    return runProgramIn(environment_, arguments, elapsedMs);
  }
  int runProgramIn(const QProcessEnvironment& environment, const QStringList& arguments, qint64* elapsedMs = nullptr) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    program.start(TOVRIN_PROGRAM, arguments);
    if (!program.waitForFinished(kStartLimitMs)) return -1;
    if (elapsedMs) *elapsedMs = timer.elapsed();
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  }

  // Reads the first instance's report lines until one starts with `prefix`.
  bool waitForLine(const QString& prefix) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      while (first_.canReadLine()) {
        lines_.append(QString::fromUtf8(first_.readLine()).chopped(1));
        if (lines_.last().startsWith(prefix)) return true;
      }
      if (timer.elapsed() > kStartLimitMs || first_.state() == QProcess::NotRunning) return false;
      first_.waitForReadyRead(100);
    }
  }

  // Everything the first instance reported by the time it exits.
  QStringList linesUntilExit() {
    EXPECT_TRUE(first_.waitForFinished(kStartLimitMs));
    while (first_.canReadLine()) lines_.append(QString::fromUtf8(first_.readLine()).chopped(1));
    return lines_;
  }

  QTemporaryDir dir_;
  QProcessEnvironment environment_;
  QProcess first_;
  QStringList lines_;
};

TEST_F(ProgramTest, ForwardedLinkArrivesOnceAndStaysPendingAndClosingEndsWithZero) {
  ASSERT_TRUE(startFirst({"--option", "tovrin://start"}));
  // Qt's main thread is the process's first, though Qt was asked for the session bus (and started
  // its bus thread) before the application object existed.
  EXPECT_EQ(lines_, (QStringList{"thread main", "startup tovrin://start"}));

  // An empty connection posts nothing.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = folder() / std::string(tovrin::platform::kDeepLinkPipeName);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // A second start without a link only asks for the window; one with a link longer than one read
  // forwards it whole.
  EXPECT_EQ(runProgram({"--option"}), 0);
  const QString link = "tovrin://join?code=" + QString(1500, 'z');
  EXPECT_EQ(runProgram({"--option", link}), 0);
  ASSERT_TRUE(waitForLine("pending null"));

  EXPECT_EQ(runProgram({"tovrin://test/close"}), 0);
  const QStringList lines = linesUntilExit();
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first_.exitCode(), 0);
  EXPECT_EQ(lines, (QStringList{"thread main", "startup tovrin://start", "received " + link, "pending " + link, "pending null",
                                "received tovrin://test/close"}));
  // The server was stopped: its sockets are gone and the lock is free for the next start.
  EXPECT_FALSE(std::filesystem::exists(folder() / std::string(tovrin::platform::kDeepLinkPipeName)));
  EXPECT_FALSE(std::filesystem::exists(folder() / std::string(tovrin::platform::kActivationSocketName)));
  EXPECT_TRUE(tovrin::platform::InstanceLock(dataFolder()).held());
}

// One data folder, one instance: a later start finds the first through the data folder even
// when its own runtime folder differs or is not set at all.
TEST_F(ProgramTest, StartsOnOneDataFolderMeetWhateverTheirRuntimeFolder) {
  ASSERT_TRUE(startFirst({}));
  EXPECT_EQ(folder().parent_path().string(), dir_.path().toStdString());
  QProcessEnvironment otherRuntime = environment_;
  ASSERT_TRUE(QDir(dir_.path()).mkpath("other-runtime"));
  otherRuntime.insert("XDG_RUNTIME_DIR", dir_.filePath("other-runtime"));
  EXPECT_EQ(runProgramIn(otherRuntime, {"tovrin://from-other-runtime"}), 0);
  ASSERT_TRUE(waitForLine("received "));
  EXPECT_EQ(lines_.last(), "received tovrin://from-other-runtime");
  QProcessEnvironment noRuntime = environment_;
  noRuntime.remove("XDG_RUNTIME_DIR");
  EXPECT_EQ(runProgramIn(noRuntime, {"tovrin://test/close"}), 0);
  EXPECT_TRUE(linesUntilExit().contains("received tovrin://test/close"));
}

// Without a runtime folder the sockets go to a private folder inside the data folder, where no
// other account can have put anything first.
TEST_F(ProgramTest, WithoutARuntimeFolderTheSocketsLiveInTheDataFolder) {
  environment_.remove("XDG_RUNTIME_DIR");
  ASSERT_TRUE(startFirst({}));
  EXPECT_EQ(folder(), dataFolder() / "run");
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(runProgram({"tovrin://test/close"}), 0);
  EXPECT_TRUE(linesUntilExit().contains("received tovrin://test/close"));
}

// Logout, shutdown and a terminal's interrupt end the program as closing the window does.
TEST_F(ProgramTest, TerminationSignalsEndTheProgramInOrder) {
  // Ended this early, the program can leave Qt's session bus thread (a daemon thread Qt makes
  // once per process) unreachable at the leak check. The shared suppressions spare what a daemon
  // thread's constructor allocates; only the full unwinder reaches that frame inside Qt.
  QString asan = environment_.value(QStringLiteral("ASAN_OPTIONS"));
  if (!asan.isEmpty()) asan += QLatin1Char(':');
  environment_.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("fast_unwind_on_malloc=0"));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    lines_.clear();
    ASSERT_TRUE(startFirst({}));
    ASSERT_TRUE(std::filesystem::exists(folder() / std::string(tovrin::platform::kDeepLinkPipeName)));
    ::kill(static_cast<pid_t>(first_.processId()), signal);
    ASSERT_TRUE(first_.waitForFinished(kStartLimitMs));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder() / std::string(tovrin::platform::kDeepLinkPipeName)));
    EXPECT_FALSE(std::filesystem::exists(folder() / std::string(tovrin::platform::kActivationSocketName)));
  }
}

// A plain window manager's desktop: xdg-open in its generic mode reads the installed entry's Exec
// line itself and starts the installed program with the link, which hands it to the instance
// that runs (here the test build, which reports what reaches its application).
TEST_F(ProgramTest, GenericXdgOpenHandsALinkThroughTheInstalledEntryToTheRunningProgram) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  ASSERT_FALSE(xdgOpen.isEmpty()) << "xdg-open not found (Debian's xdg-utils, scripts/install-deps.sh)";
  const QString prefix = dir_.filePath("prefix");
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(TOVRIN_CMAKE, {"--install", TOVRIN_BUILD_DIR, "--prefix", prefix});
  ASSERT_TRUE(install.waitForFinished(kInstallLimitMs));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

  // The user's handler of the scheme, where install-desktop-entry.sh has xdg-mime record it.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("home/config")));
  QFile choices(dir_.filePath("home/config/mimeapps.list"));
  ASSERT_TRUE(choices.open(QIODevice::WriteOnly));
  choices.write("[Default Applications]\nx-scheme-handler/tovrinvpn=tovrin.desktop\n");
  choices.close();

  ASSERT_TRUE(startFirst({}));
  QProcessEnvironment desktop = environment_;
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"}) {
    desktop.remove(QString::fromLatin1(name));
  }
  desktop.insert("DE", "generic");
  // xdg-open asks the desktop's handler only on a display; the program itself draws offscreen.
  desktop.insert("DISPLAY", ":0");
  desktop.insert("XDG_DATA_DIRS", prefix + "/share");
  QProcess open;
  open.setProcessEnvironment(desktop);
  open.setProcessChannelMode(QProcess::ForwardedChannels);
  open.start(xdgOpen, {"tovrinvpn://profile"});
  ASSERT_TRUE(open.waitForFinished(kStartLimitMs));
  EXPECT_EQ(open.exitCode(), 0);
  ASSERT_TRUE(waitForLine("received "));
  EXPECT_EQ(lines_.last(), "received tovrinvpn://profile");

  EXPECT_EQ(runProgram({"tovrin://test/close"}), 0);
  EXPECT_TRUE(linesUntilExit().contains("received tovrin://test/close"));
}

TEST_F(ProgramTest, SecondStartGivesUpAfterAboutTwoSecondsWhenNobodyServes) {
  // This process plays a first instance that holds the lock but has no socket yet.
  tovrin::platform::InstanceLock lock(dataFolder());
  ASSERT_TRUE(lock.held());
  qint64 elapsed = 0;
  EXPECT_EQ(runProgram({"tovrin://lost"}, &elapsed), 0);
  EXPECT_GE(elapsed, 1900);
  EXPECT_LT(elapsed, 10000);
}

TEST_F(ProgramTest, ApplicationThatCannotStartEndsWithOne) {
  QTemporaryDir emptyData;
  QProcess program;
  program.setProcessEnvironment(environment_);
  // The real program and the libraries beside it (which find each other through their own
  // folder), in a folder without "data".
  const QString copy = emptyData.filePath("Tovrin");
  ASSERT_TRUE(QFile::copy(TOVRIN_PROGRAM, copy));
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
  const QDir programFolder = QFileInfo(TOVRIN_PROGRAM).dir();
  for (const QString& library : programFolder.entryList({QStringLiteral("lib*.so")}, QDir::Files)) {
    ASSERT_TRUE(QFile::link(programFolder.filePath(library), emptyData.filePath(library)));
  }
  program.start(copy, {});
  ASSERT_TRUE(program.waitForFinished(kStartLimitMs));
  EXPECT_EQ(program.exitCode(), 1);
}

// On the X11 platform users run, a start loads no GL driver: nothing asks Qt for a GL context (the
// embedded browser, which needs one, runs in a program of its own).
TEST_F(ProgramTest, StartUnderX11LoadsNoGlDriver) {
  const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (server.isEmpty()) GTEST_SKIP() << "needs Xvfb";
  QProcess xvfb;
  xvfb.setProcessChannelMode(QProcess::SeparateChannels);
  xvfb.setStandardErrorFile(QProcess::nullDevice());
  // It writes its display number once it takes connections.
  xvfb.start(server, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  QElapsedTimer waited;
  waited.start();
  while (!xvfb.canReadLine() && waited.elapsed() < kStartLimitMs && xvfb.state() != QProcess::NotRunning) {
    xvfb.waitForReadyRead(100);
  }
  ASSERT_TRUE(xvfb.canReadLine()) << "Xvfb did not start";
  environment_.insert("DISPLAY", ":" + QString::fromLatin1(xvfb.readLine()).trimmed());
  environment_.insert("QT_QPA_PLATFORM", "xcb");
  // The X keyboard library reads a string past its end while the platform starts: not ours; only
  // what it calls is spared the strict string checks.
  QString asan = environment_.value(QStringLiteral("ASAN_OPTIONS"));
  if (!asan.isEmpty()) asan += QLatin1Char(':');
  environment_.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("suppressions=" RUNNER_X11_ASAN_SUPPRESSIONS));

  ASSERT_TRUE(startFirst({}));
  std::ifstream maps("/proc/" + std::to_string(first_.processId()) + "/maps");
  std::string line;
  int mapped = 0;
  while (std::getline(maps, line)) {
    ++mapped;
    EXPECT_FALSE(tovrin::start_probe::isGlDriver(line)) << line;
  }
  EXPECT_GT(mapped, 0);
  first_.kill();
  first_.waitForFinished();
  xvfb.terminate();
  xvfb.waitForFinished();
}

}  // namespace
