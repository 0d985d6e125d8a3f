#include "core/launch.h"
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

using platform::DeepLinkPipeServer;
using platform::DeepLinkSendResult;

class PipeFixture : public ::testing::Test {
 protected:
  std::filesystem::path socketPath() const {
    return std::filesystem::path(dir_.path().toStdString()) / std::string(platform::kDeepLinkPipeName);
  }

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
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return links_.size() >= count; });
    return links_;
  }

  // Raw connection that writes `bytes` and keeps or closes its end.
  int connectRaw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
  DeepLinkPipeServer server(socketPath(), recorder());
  ASSERT_TRUE(server.start());
  struct stat info {};
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  const std::string longLink = "tovrin://x?" + std::string(3000, 'a');
  const std::string oversized = "tovrin://x?" + std::string(platform::kDeepLinkMaxBytes, 'b');
  ::close(connectRaw());  // empty message
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "ftp://nope"), DeepLinkSendResult::Sent);
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "tovrin://bad\xFF"), DeepLinkSendResult::Sent);
  platform::sendDeepLink(socketPath(), oversized);  // the server may hang up before all of it is sent
  EXPECT_EQ(platform::sendDeepLink(socketPath(), longLink), DeepLinkSendResult::Sent);
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "tovrinvpn://last"), DeepLinkSendResult::Sent);

  EXPECT_EQ(linksAfter(2), (std::vector<std::string>{longLink, "tovrinvpn://last"}));
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(PipeFixture, StopEndsServerHeldByAClientThatKeepsItsEndOpen) {
  DeepLinkPipeServer server(socketPath(), recorder());
  ASSERT_TRUE(server.start());
  const int held = connectRaw();
  ASSERT_EQ(::write(held, "tovrin://half", 13), 13);
  server.stop();  // must return without waiting for the client
  EXPECT_FALSE(server.running());
  ::close(held);
  EXPECT_TRUE(linksAfter(0).empty());
}

TEST_F(PipeFixture, StaleSocketFileIsReplacedAndServerRestarts) {
  {
    DeepLinkPipeServer first(socketPath(), recorder());
    ASSERT_TRUE(first.start());
  }
  std::ofstream(socketPath()) << "stale";
  DeepLinkPipeServer second(socketPath(), recorder());
  ASSERT_TRUE(second.start());
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "tovrin://again"), DeepLinkSendResult::Sent);
  EXPECT_EQ(linksAfter(1), std::vector<std::string>{"tovrin://again"});
}

TEST_F(PipeFixture, ClientRefusesWhatIsNotASocketAndGivesUpWithoutAServer) {
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "tovrin://x"), DeepLinkSendResult::OpenFailed);
  std::ofstream(socketPath()) << "not a socket";
  EXPECT_EQ(platform::sendDeepLink(socketPath(), "tovrin://x"), DeepLinkSendResult::OpenFailed);

  int pauses = 0;
  EXPECT_FALSE(runner::forwardDeepLink([&] { return platform::sendDeepLink(socketPath(), "tovrin://x"); },
                                       [&](std::chrono::milliseconds) { ++pauses; }));
  EXPECT_EQ(pauses, runner::kForwardAttempts);
}

TEST(InstanceLock, SecondHolderSeesFirstUntilItIsReleased) {
  QTemporaryDir dir;
  const auto folder = std::filesystem::path(dir.path().toStdString()) / "run";
  {
    platform::InstanceLock first(folder);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(first.anotherInstanceRuns());
    platform::InstanceLock second(folder);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.anotherInstanceRuns());
  }
  platform::InstanceLock later(folder);
  EXPECT_TRUE(later.held());
}

TEST(InstanceLock, NoUsableFolderMeansCarryOnAsFirstInstance) {
  platform::InstanceLock none("");
  EXPECT_FALSE(none.held());
  EXPECT_FALSE(none.anotherInstanceRuns());
  platform::InstanceLock unreachable("/proc/definitely/not/here");
  EXPECT_FALSE(unreachable.anotherInstanceRuns());
}

TEST(RuntimeFolder, IsMadePrivateAndRefusesNonFolders) {
  QTemporaryDir dir;
  const auto folder = std::filesystem::path(dir.path().toStdString()) / "open";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  const auto made = platform::ensurePrivateRuntimeFolder(folder);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->string(), folder.string());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto file = std::filesystem::path(dir.path().toStdString()) / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(platform::ensurePrivateRuntimeFolder(file).has_value());
  const auto link = std::filesystem::path(dir.path().toStdString()) / "link";
  std::filesystem::create_directory_symlink(folder, link);
  EXPECT_FALSE(platform::ensurePrivateRuntimeFolder(link).has_value());
}

}  // namespace
