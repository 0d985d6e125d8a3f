// A later start of the program with a link while the client runs: the program hands the link to
// the running instance, which opens its page.
#include "road.h"
#include "feature/profile/profile_screen.h"
#include "plugin_world.h"

#include "core/pending_link_inbox.h"
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"
#include "window/runner_channel.h"

#include <QProcess>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// What the first instance of the program holds for later starts: the instance lock of its data
// folder, the deep-link server at the folder the lock names, and the runner's channel that tells
// the application.
class FirstInstance {
 public:
  FirstInstance(PluginWorld& plugin, const std::filesystem::path& dataFolder) : plugin_(plugin), lock_(dataFolder) {
    plugin_.runOnPlatform([this] {
      channel_ = std::make_unique<runner::RunnerChannel>(plugin_.platformMessenger(), plugin_.platformContext(), inbox_);
    });
    const auto folder = platform::privateServerFolder(dataFolder);
    if (!lock_.held() || !folder || !lock_.publishServerFolder(*folder)) return;
    QObject* context = plugin_.platformContext();
    server_ = std::make_unique<platform::DeepLinkPipeServer>(*folder, [this, context](std::string link) {
      QMetaObject::invokeMethod(context, [this, link = std::move(link)] { channel_->handleIncomingDeepLink(link); });
    });
    if (!server_->start()) server_.reset();
  }
  ~FirstInstance() {
    if (server_) server_->stop();
    server_.reset();
    plugin_.runOnPlatform([this] { channel_.reset(); });
  }
  bool serving() const { return server_ != nullptr; }

 private:
  PluginWorld& plugin_;
  platform::InstanceLock lock_;
  runner::PendingLinkInbox inbox_;
  std::unique_ptr<runner::RunnerChannel> channel_;
  std::unique_ptr<platform::DeepLinkPipeServer> server_;
};

TEST(SecondStart, ProfileLinkFromALaterStartOpensTheProfileInTheRunningClient) {
  Service service;
  Computer computer(service);
  PluginWorld plugin;
  QTemporaryDir home;
  const std::filesystem::path dataHome = home.filePath(QStringLiteral("data")).toStdString();
  FirstInstance first(plugin, dataHome / "Tovrin Rivu" / "Tovrin Dedezez");
  ASSERT_TRUE(first.serving());

  Program run(computer, {.realPlugin = &plugin, .runnerChannel = false});
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada")));

  // The program as a user starts it again, on the same data folder.
  QProcess later;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome.string()));
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  later.setProcessEnvironment(environment);
  later.setProcessChannelMode(QProcess::ForwardedChannels);
  later.start(QStringLiteral(TOVRIN_PROGRAM), {QStringLiteral("tovrin://profile")});
  ASSERT_TRUE(run.waitUntil([&] { return later.state() == QProcess::NotRunning; }, 30s));
  EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.exitCode(), 0) << "a later start hands its link over and ends";

  ASSERT_TRUE(run.waitUntil([&] { return run.onPage(QStringLiteral("profile-screen")); }));
  EXPECT_EQ(run.navigator().depth(), 2);
  // The profile's first loads land before the client goes.
  auto* page = run.waitFor<ProfileScreen>(QStringLiteral("profile-screen"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(run.waitUntil([&] {
    return page->controller().state().lastProfileRefreshAt.has_value() && page->controller().isIdle();
  }));
}

}  // namespace
}  // namespace tovrin::roads
