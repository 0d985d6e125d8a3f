/*
 * Tests how a later start finds the first instance and hands its link over, with real sockets,
 * locks and folders under temporary directories. Server and client share nothing but a folder, in
 * which both find the socket by its fixed name; InstanceLock decides who is first and publishes
 * that folder. Received links are stored under a mutex and awaited through a condition variable,
 * since the server's handlers run beside the test. Some tests fork, switch user or change the
 * environment of the whole process, so they restore or reap what they touched.
 */
#include "core/launch.h"
#include "platform/deep_link_pipe.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using tovrin::platform::DeepLinkPipeServer;
using tovrin::platform::DeepLinkSendResult;

// Each test gets its own temporary folder, so sockets of different tests cannot meet. Servers are
// locals of the test body and therefore end before the members their handlers use.
class PipeFixture : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path().toStdString(); }
  std::filesystem::path socketPath() const { return folder() / std::string(tovrin::platform::kDeepLinkPipeName); }

  DeepLinkPipeServer::LinkHandler recorder() {
    return [this](std::string link) {
      std::lock_guard lock(mutex_);
      links_.push_back(std::move(link));
      changed_.notify_all();
    };
  }

  // Waits until `count` links arrived (or a generous limit passed) and returns them.
  std::vector<std::string> linksAfter(std::size_t count) {
    std::unique_lock lock(mutex_);
    // On a timeout the links so far are returned, so a missing link shows up as a failed
    // comparison and not as a hang. A count of 0 is met at once and simply reads the current list.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return links_.size() >= count; });
    return links_;
  }

  // Raw connection that writes `bytes` and keeps or closes its end.
  int connectRaw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed address keeps the path terminated.
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  QTemporaryDir dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> links_;
};

TEST_F(PipeFixture, DeliversWholeLinksAndDropsEmptyForeignOrOversizedMessages) {
  DeepLinkPipeServer server(folder(), recorder());
  ASSERT_TRUE(server.start());
  struct stat info {};
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  // The mask 077 covers all rights of group and others; the socket must grant them none.
  EXPECT_EQ(info.st_mode & 077, 0u);

  // 11 + 3000 = 3011 bytes, to show that a long link arrives in one piece.
  const std::string longLink = "tovrin://x?" + std::string(3000, 'a');
  // Eleven bytes over the limit, the length of the prefix.
  const std::string oversized = "tovrin://x?" + std::string(tovrin::platform::kDeepLinkMaxBytes, 'b');
  ::close(connectRaw());  // empty message
  // Sent means only that the bytes went out. The server judges the content afterwards, so a
  // foreign scheme, and below it a byte that cannot occur in UTF-8, still count as sent.
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "ftp://nope"), DeepLinkSendResult::Sent);
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrin://bad\xFF"), DeepLinkSendResult::Sent);
  tovrin::platform::sendDeepLink(folder(), oversized);  // the server may hang up before all of it is sent
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), longLink), DeepLinkSendResult::Sent);
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrinvpn://last"), DeepLinkSendResult::Sent);

  // The bad messages went first, so any that was accepted would stand in this list ahead of the
  // two good ones.
  EXPECT_EQ(linksAfter(2), (std::vector<std::string>{longLink, "tovrinvpn://last"}));
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(PipeFixture, StopEndsServerHeldByAClientThatKeepsItsEndOpen) {
  DeepLinkPipeServer server(folder(), recorder());
  ASSERT_TRUE(server.start());
  const int held = connectRaw();
  // 13 is the full length of the text, but the client does not close its end, so the message is
  // not finished and must not be delivered.
  ASSERT_EQ(::write(held, "tovrin://half", 13), 13);
  server.stop();  // must return without waiting for the client
  EXPECT_FALSE(server.running());
  ::close(held);
  // The server has already stopped, so no link can follow and reading the list without a wait is
  // enough.
  EXPECT_TRUE(linksAfter(0).empty());
}

TEST_F(PipeFixture, StaleSocketFileIsReplacedAndServerRestarts) {
  {
    DeepLinkPipeServer first(folder(), recorder());
    ASSERT_TRUE(first.start());
  }
  // A plain file now occupies the path, and binding a socket there fails unless start() clears it
  // away first.
  std::ofstream(socketPath()) << "stale";
  DeepLinkPipeServer second(folder(), recorder());
  ASSERT_TRUE(second.start());
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrin://again"), DeepLinkSendResult::Sent);
  EXPECT_EQ(linksAfter(1), std::vector<std::string>{"tovrin://again"});
}

TEST_F(PipeFixture, ClientRefusesWhatIsNotASocketAndGivesUpWithoutAServer) {
  // First nothing exists at the path, then a regular file does; the caller gets the same result
  // for both.
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrin://x"), DeepLinkSendResult::OpenFailed);
  std::ofstream(socketPath()) << "not a socket";
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrin://x"), DeepLinkSendResult::OpenFailed);

  int pauses = 0;
  // Both the sending and the pause are passed in, so the test counts the pauses instead of
  // sleeping through them.
  EXPECT_FALSE(tovrin::runner::forwardDeepLink([&] { return tovrin::platform::sendDeepLink(folder(), "tovrin://x"); },
                                       [&](std::chrono::milliseconds) { ++pauses; }));
  EXPECT_EQ(pauses, tovrin::runner::kForwardAttempts);
}

TEST_F(PipeFixture, ActivationRequestReachesOnlyARunningServer) {
  EXPECT_FALSE(tovrin::platform::requestActivation(folder()));
  // Atomic because the activation handler increments it while the test reads it.
  std::atomic<int> activations = 0;
  DeepLinkPipeServer server(folder(), recorder(), [&] {
    ++activations;
    changed_.notify_all();
  });
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(tovrin::platform::requestActivation(folder()));
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return activations == 1; });
  }
  EXPECT_EQ(activations, 1);
  // An activation request runs its own handler and is not passed on as a link.
  EXPECT_TRUE(linksAfter(0).empty());
}

// Runs `body` in a child process as an unprivileged user; true when it exited with 0.
bool asOtherUser(const std::function<bool()>& body) {
  constexpr uid_t kNobody = 65534;
  // The child holds only the forking thread; the server keeps running in the parent. It leaves
  // through _exit, so no destructor of the fixture runs there and the temporary folder stays for
  // the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because without root rights the process could no longer do it.
    const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && body();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PipeFixture, PeersOfAnotherUserAreRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another uid";
  DeepLinkPipeServer server(folder(), recorder());
  ASSERT_TRUE(server.start());
  // Open the folder and socket up, so only the peer check stands in the way.
  ::chmod(folder().c_str(), 0755);
  ::chmod(socketPath().c_str(), 0666);
  EXPECT_TRUE(asOtherUser([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    // The connection itself succeeds, as the modes allow it; the refusal shows only in the link
    // that does not arrive.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The server may already have hung up: no signal, and the outcome of the send does not matter.
    ::send(fd, "tovrin://foreign", 16, MSG_NOSIGNAL);
    ::close(fd);
    return connected;
  }));
  EXPECT_EQ(tovrin::platform::sendDeepLink(folder(), "tovrin://own"), DeepLinkSendResult::Sent);
  // The foreign link was sent earlier and would come first in the list, so exactly one entry
  // proves that it was dropped.
  EXPECT_EQ(linksAfter(1), std::vector<std::string>{"tovrin://own"});
  server.stop();

  // A server of another user gets nothing from us.
  QTemporaryDir shared;
  ::chmod(shared.path().toLocal8Bit().constData(), 0777);
  const std::filesystem::path sharedFolder = shared.path().toStdString();
  // The child reports through this pipe once its server has started. Without the wait the send
  // below could fail merely because no socket exists yet.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The user is switched before the server starts, so the socket and the process behind it
    // belong to the other user.
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    DeepLinkPipeServer foreign(sharedFolder, [](std::string) { ::_exit(2); });
    ok = ok && foreign.start();
    ::chmod((sharedFolder / std::string(tovrin::platform::kDeepLinkPipeName)).c_str(), 0666);
    [[maybe_unused]] const auto n = ::write(ready[1], ok ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  // The parent has closed its writing end, so a child that dies without an answer gives end of
  // file here and not an endless wait.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');
  // The 'y' above rules out a missing server, so OpenFailed here means that the client turned down
  // the owner.
  EXPECT_EQ(tovrin::platform::sendDeepLink(sharedFolder, "tovrin://leak"), DeepLinkSendResult::OpenFailed);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceLock, SecondHolderSeesFirstUntilItIsReleasedAndFindsItsSockets) {
  QTemporaryDir dir;
  // Neither "data" nor "app" exists yet; the lock has to create the whole path.
  const auto data = std::filesystem::path(dir.path().toStdString()) / "data" / "app";
  const auto sockets = std::filesystem::path(dir.path().toStdString()) / "sockets";
  ASSERT_TRUE(tovrin::platform::ensurePrivateRuntimeFolder(sockets));
  {
    tovrin::platform::InstanceLock first(data);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(first.anotherInstanceRuns());
    // Both locks live in one process, so the lock must also hold between two openings of the same
    // folder, not just between processes.
    tovrin::platform::InstanceLock second(data);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.anotherInstanceRuns());
    EXPECT_EQ(second.serverFolder(), std::nullopt) << "nothing published yet";
    ASSERT_TRUE(first.publishServerFolder(sockets));
    // The second instance reads the record without holding the lock, which is how a later start
    // learns where to send its link.
    EXPECT_EQ(second.serverFolder(), sockets);
    // A folder others can enter is not taken from the record.
    ::chmod(sockets.c_str(), 0755);
    EXPECT_EQ(second.serverFolder(), std::nullopt);
    ::chmod(sockets.c_str(), 0700);
    EXPECT_FALSE(second.publishServerFolder(sockets)) << "only the holder writes";
  }
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  // The folder made by the lock is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The first holder ended with the block above; the folder it left behind does not count as a
  // running instance.
  tovrin::platform::InstanceLock later(data);
  EXPECT_TRUE(later.held());
}

// Qt is not loaded before the single-instance decision, yet the lock must sit in the folder the
// application uses.
TEST(RuntimeFolder, AppSupportFolderIsQtsAppDataLocation) {
  const char* names[] = {"HOME", "XDG_DATA_HOME"};
  // The environment belongs to the whole process, so the old values are kept, with nullopt for a
  // variable that was not set, and put back at the end.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Case {
    const char* home;
    const char* dataHome;  // null: unset
  };
  // Covers trailing slashes, an empty XDG_DATA_HOME, which counts as unset, and a home that needs
  // cleaning: "/home//u/../v" becomes "/home/v".
  const Case cases[] = {{"/home/u", nullptr}, {"/home/u/", nullptr}, {"/home/u", "/data/x"},
                        {"/home/u", "/data/x/"}, {"/home/u", ""}, {"/home//u/../v", nullptr}};
  const QString oldOrganization = QCoreApplication::organizationName();
  const QString oldApplication = QCoreApplication::applicationName();
  // Qt builds AppDataLocation from these two names, so they must be the runner's own for the paths
  // to agree.
  QCoreApplication::setOrganizationName(QString::fromLatin1(tovrin::platform::kOrganizationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(tovrin::platform::kApplicationName));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " | " + (c.dataHome ? c.dataHome : "<unset>"));
    ::setenv("HOME", c.home, 1);
    if (c.dataHome) {
      ::setenv("XDG_DATA_HOME", c.dataHome, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // Only Qt's path is cleaned here; appSupportFolder has to return its path already in that
    // form.
    const QString qt = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(tovrin::platform::appSupportFolder().string(), qt.toStdString());
  }
  QCoreApplication::setOrganizationName(oldOrganization);
  QCoreApplication::setApplicationName(oldApplication);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

// Idle connections neither block a later start nor its link: the server reads several clients
// at once and replaces the oldest when it holds too many.
TEST_F(PipeFixture, IdleConnectionsDoNotKeepALaterStartOut) {
  DeepLinkPipeServer server(folder(), recorder());
  ASSERT_TRUE(server.start());
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so that a full backlog makes connect fail at once and does not stall the test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // a full backlog may refuse some
    // Kept even if the connect failed, so that each descriptor is closed at the end.
    idle.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  // This time the pause really sleeps: the idle clients may fill the backlog, and the retries need
  // time for the server to work it off.
  EXPECT_TRUE(tovrin::runner::forwardDeepLink([&] { return tovrin::platform::sendDeepLink(folder(), "tovrin://through"); },
                                      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }));
  EXPECT_EQ(linksAfter(1), std::vector<std::string>{"tovrin://through"});
  // Bounds the sending and the delivery together, more tightly than the five seconds linksAfter
  // would allow.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  for (const int fd : idle) ::close(fd);
}

TEST(InstanceLock, NoUsableFolderMeansCarryOnAsFirstInstance) {
  tovrin::platform::InstanceLock none("");
  EXPECT_FALSE(none.held());
  // held() being false does not mean that another instance runs. A caller has to ask this question
  // separately, or a start without a usable folder would take itself for a second one.
  EXPECT_FALSE(none.anotherInstanceRuns());
  tovrin::platform::InstanceLock unreachable("/proc/definitely/not/here");
  EXPECT_FALSE(unreachable.anotherInstanceRuns());
}

TEST(RuntimeFolder, IsMadePrivateAndRefusesNonFolders) {
  QTemporaryDir dir;
  const auto folder = std::filesystem::path(dir.path().toStdString()) / "open";
  // The umask trims the mode given to mkdir, so the chmod that follows sets the full 0777.
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  // A folder that is too open is narrowed to 0700 and accepted, not refused.
  const auto made = tovrin::platform::ensurePrivateRuntimeFolder(folder);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->string(), folder.string());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto file = std::filesystem::path(dir.path().toStdString()) / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(tovrin::platform::ensurePrivateRuntimeFolder(file).has_value());
  const auto link = std::filesystem::path(dir.path().toStdString()) / "link";
  // The target has just passed the check, so the refusal is for the link itself.
  std::filesystem::create_directory_symlink(folder, link);
  EXPECT_FALSE(tovrin::platform::ensurePrivateRuntimeFolder(link).has_value());
}

}  // namespace
