// Starts of the program beside a running one: a later start with a link hands it to the running
// instance, which opens its page; a client killed outright while connected leaves nothing behind
// for the next start.
#include "plugin_world.h"
#include "road_table.h"
#include "steps.h"

#include "feature/profile/profile_screen.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include "core/pending_link_inbox.h"
#include "platform/deep_link_pipe.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"
#include "window/runner_channel.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>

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

// The user's home folder for the program's later start, and the first instance on its data folder.
struct FirstInstanceHome {
  explicit FirstInstanceHome(PluginWorld& plugin)
      : dataHome(home.filePath(QStringLiteral("data")).toStdString()),
        first(plugin, dataHome / "Tovrin Rivu" / "Tovrin Dedezez") {}
  QTemporaryDir home;
  std::filesystem::path dataHome;
  FirstInstance first;
};

bool toHomeBesideTheFirstInstance(Walk& w) {
  auto instance = std::make_shared<FirstInstanceHome>(*w.world.plugin);
  if (!instance->first.serving()) {
    ADD_FAILURE() << "the first instance serves no deep links";
    return false;
  }
  w.world.keep = instance;
  return toHome(w);
}

// The program as a user starts it again, on the same data folder, with a profile link: it hands
// the link over and ends, and the running client opens the profile.
bool profileLinkFromALaterStart(Walk& w) {
  Program& run = w.run();
  auto& instance = *std::static_pointer_cast<FirstInstanceHome>(w.world.keep);
  w.shown.signedIn = true;
  QProcess later;
  if (!w.step(
          QStringLiteral("the later start ended"),
          [&later, &instance] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("HOME"), instance.home.filePath(QStringLiteral("home")));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(instance.dataHome.string()));
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            later.setProcessEnvironment(environment);
            later.setProcessChannelMode(QProcess::ForwardedChannels);
            later.start(QStringLiteral(TOVRIN_PROGRAM), {QStringLiteral("tovrin://profile")});
            return true;
          },
          [&later] { return later.state() == QProcess::NotRunning; }, 30s)) {
    return false;
  }
  ROAD_CHECK(w) {
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0) << "a later start hands its link over and ends";
  }
  if (!w.see(QStringLiteral("the profile"), [&run] { return run.onPage(QStringLiteral("profile-screen")); })) return false;
  ROAD_CHECK(w) EXPECT_EQ(run.navigator().depth(), 2);
  // The profile's first loads land before the client goes.
  return w.see(QStringLiteral("the profile loaded"), [&run] {
    ProfileScreen* page = profileOnTop(run);
    return page != nullptr && page->controller().state().lastProfileRefreshAt.has_value() && page->controller().isIdle();
  });
}

// Set in the child process: the backend URL, its certificate (hex), the app-support folder and
// the plug-in's folder, one per line.
constexpr char kChildVariable[] = "TOVRIN_JOURNEY_CLIENT";
constexpr char kConnectedMark[] = "journey-client connected ";
constexpr auto kChildLimit = 90s;

// A client killed outright while connected: the next start finds no tunnel still running and no
// configuration file left behind.
bool killedClient(Walk& w) {
  Computer& computer = w.world.computer;
  Service& service = w.service();
  QTemporaryDir pluginFolder;
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildVariable),
                     QStringList{service.baseUrl(), QString::fromLatin1(service.certificate().toHex()), computer.folder(),
                                 pluginFolder.path()}
                         .join(u'\n'));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=KilledClient.ChildClientConnectsAndWaits")});
  if (!child.waitForStarted()) {
    ADD_FAILURE() << "the child client did not start";
    return false;
  }

  // The child's line: the tunnel's process id and the folder of its executable.
  QByteArray output;
  int tunnel = 0;
  std::string tunnelPath;
  const bool connected = QTest::qWaitFor(
      [&] {
        output += child.readAllStandardOutput();
        const qsizetype at = output.indexOf(kConnectedMark);
        if (at < 0 || output.indexOf('\n', at) < 0) return child.state() == QProcess::NotRunning;
        const QList<QByteArray> parts =
            output.mid(at + qsizetype(std::strlen(kConnectedMark))).split('\n').front().split(' ');
        tunnel = parts.value(0).toInt();
        tunnelPath = parts.value(1).toStdString() + "/tovrin_tunnel.exe";
        return true;
      },
      int(std::chrono::milliseconds(kChildLimit).count()));
  if (!connected || tunnel <= 0) {
    ADD_FAILURE() << "the child never said it connected: " << output.toStdString();
    return false;
  }

  const auto scanner = platform::createSystemProcessScanner();
  EXPECT_EQ(scanner->findByExecutable(tunnelPath), std::vector<int>{tunnel});
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  EXPECT_TRUE(child.waitForFinished());
  // The tunnel goes with the process that started it; its configuration stays behind.
  EXPECT_TRUE(QTest::qWaitFor([&] { return scanner->findByExecutable(tunnelPath).empty(); }, 10000));
  const std::string privateFolder =
      pluginFolder.filePath(QStringLiteral("tmp")).toStdString() + "/tovrin-corvel-" + std::to_string(::geteuid());
  EXPECT_EQ(corvel_native::testing::filesIn(privateFolder).size(), 1u);

  PluginWorld next(pluginFolder.path());
  EXPECT_TRUE(next.configurations().empty()) << "the killed client's tunnel configuration is swept at start";
  bool home = false;
  {
    ProgramOptions options = w.world.options();
    options.realPlugin = &next;
    options.watch = nullptr;
    Program again(computer, options);
    again.start();
    auto* screen = again.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
    EXPECT_NE(screen, nullptr) << "the session survived the kill";
    if (screen != nullptr) {
      VpnScope& vpn = again.vpn();
      home = again.waitUntil([&] { return vpn.stateResolved() && screen->view().hasServers; });
      EXPECT_EQ(vpn.state(), model::VpnState::disconnected);
      EXPECT_EQ(screen->view().buttonMode, VpnHomeButtonMode::disconnected);
    }
    EXPECT_TRUE(next.tunnels().empty());
    EXPECT_TRUE(scanner->findByExecutable(tunnelPath).empty());
  }
  QDir(QString::fromStdString(tunnelPath).section(u'/', 0, -2)).removeRecursively();
  return home;
}

}  // namespace

// Runs only as the child of the killed-client road: a client that signs in as a guest, connects,
// says so and stays until it is killed.
TEST(KilledClient, ChildClientConnectsAndWaits) {
  const QList<QByteArray> given = qgetenv(kChildVariable).split('\n');
  if (given.size() != 4) GTEST_SKIP() << "the client of the KilledClient road";
  Service service(QString::fromUtf8(given[0]), QByteArray::fromHex(given[1]));
  Computer computer(service, QString::fromUtf8(given[2]));
  PluginWorld plugin(QString::fromUtf8(given[3]));
  Program run(computer, {.realPlugin = &plugin});
  run.start();
  run.signInAsGuest(QStringLiteral("Ada"));
  auto* home = run.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return home->view().hasServers && run.vpn().stateResolved(); }));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-primary-button")));
  ASSERT_TRUE(run.waitUntil([&] { return run.vpn().state() == model::VpnState::connected; }, 30s));
  const std::vector<int> tunnels = plugin.tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  std::printf("%s%d %s\n", kConnectedMark, tunnels[0], plugin.paths().hostDirectory.c_str());
  std::fflush(stdout);
  QTest::qWait(std::chrono::milliseconds(kChildLimit).count());
}

void addStartRoads(std::vector<Road>& table) {
  table.push_back({.name = "ProfileLinkFromALaterStart",
                   .realPlugin = true,
                   .runnerChannel = false,
                   .setUp = toHomeBesideTheFirstInstance,
                   .walk = profileLinkFromALaterStart});
  const std::string child = "the client runs in a child process, killed outright; the sweeps act only in this one";
  table.push_back({.name = "KilledClient",
                   .walk = killedClient,
                   .exempt = {{Sweep::teardown, child}, {Sweep::fileFault, child}, {Sweep::backendFault, child}}});
}

}  // namespace tovrin::roads
