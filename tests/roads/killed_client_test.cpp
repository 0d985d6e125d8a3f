// A client killed outright while connected: the next start finds no tunnel still running and no
// configuration file left behind.
#include "road.h"
#include "plugin_world.h"

#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// Set in the child process: the backend URL, its certificate (hex), the app-support folder and
// the plug-in's folder, one per line.
constexpr char kChildVariable[] = "TOVRIN_JOURNEY_CLIENT";
constexpr char kConnectedMark[] = "journey-client connected ";
constexpr auto kChildLimit = 90s;

// Runs only as the child of the test below: a client that signs in as a guest, connects, says so
// and stays until it is killed.
TEST(KilledClient, ChildClientConnectsAndWaits) {
  const QList<QByteArray> given = qgetenv(kChildVariable).split('\n');
  if (given.size() != 4) GTEST_SKIP() << "the client of KilledClient.NextStartFindsNothingLeftBehind";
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

TEST(KilledClient, NextStartFindsNothingLeftBehind) {
  Service service;
  Computer computer(service);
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
  ASSERT_TRUE(child.waitForStarted());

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
  ASSERT_TRUE(connected && tunnel > 0) << output.toStdString();

  const auto scanner = platform::createSystemProcessScanner();
  ASSERT_EQ(scanner->findByExecutable(tunnelPath), std::vector<int>{tunnel});
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished());
  // The tunnel goes with the process that started it; its configuration stays behind.
  EXPECT_TRUE(QTest::qWaitFor([&] { return scanner->findByExecutable(tunnelPath).empty(); }, 10000));
  const std::string privateFolder =
      pluginFolder.filePath(QStringLiteral("tmp")).toStdString() + "/tovrin-corvel-" + std::to_string(::geteuid());
  ASSERT_EQ(corvel_native::testing::filesIn(privateFolder).size(), 1u);

  PluginWorld next(pluginFolder.path());
  EXPECT_TRUE(next.configurations().empty()) << "the killed client's tunnel configuration is swept at start";
  Program again(computer, {.realPlugin = &next});
  again.start();
  auto* home = again.waitFor<VpnHomeScreen>(QStringLiteral("vpn-home-screen"));
  ASSERT_NE(home, nullptr) << "the session survived the kill";
  VpnScope& vpn = again.vpn();
  ASSERT_TRUE(again.waitUntil([&] { return vpn.stateResolved() && home->view().hasServers; }));
  EXPECT_EQ(vpn.state(), model::VpnState::disconnected);
  EXPECT_EQ(home->view().buttonMode, VpnHomeButtonMode::disconnected);
  EXPECT_TRUE(next.tunnels().empty());
  EXPECT_TRUE(scanner->findByExecutable(tunnelPath).empty());
  QDir(QString::fromStdString(tunnelPath).section(u'/', 0, -2)).removeRecursively();
}

}  // namespace
}  // namespace tovrin::roads
