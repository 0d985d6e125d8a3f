#pragma once

// The real VPN plug-in on its own platform thread, registered on a messenger pair as the program
// registers it, with a private copy of the tunnel stand-in as the tunnel executable. Adapters
// stay faked: the stand-in brings up none, and a VPN on the machine must not change the outcome.

#include "corvel.h"
#include "plugin_files.h"
#include "plugin_test_support.h"

#include "engine/binary_messenger.h"
#include "engine/engine_test_util.h"
#include "engine/plugin_registrar.h"
#include "platform/fake_adapters.h"
#include "platform/process.h"
#include "platform/process_scan.h"

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

namespace tovrin::roads {

class PluginWorld {
 public:
  // `folder` holds the plug-in's temporary and data folders; they outlive one start when given.
  explicit PluginWorld(const QString& folder = {})
      : folder_(folder.isEmpty() ? own_.path() : folder), pair_(&gui_, platform_.context()) {
    QDir(folder_).mkpath(QStringLiteral("tmp"));
    QDir(folder_).mkpath(QStringLiteral("data"));
    paths_ = {standin_.hostDirectory(), (folder_ + QStringLiteral("/tmp")).toStdString(),
              (folder_ + QStringLiteral("/data")).toStdString()};
    corvel_native::PluginServices services{platform::createSystemProcessLauncher(),
                                           platform::createSystemProcessScanner(),
                                           std::make_unique<platform::fake::FakeAdapterScanner>(),
                                           std::make_unique<corvel_native::SteadyTickClock>(), paths_};
    platform_.run([&] {
      registrar_ = std::make_unique<engine::PluginRegistrar>("Corvel", pair_.platform(), platform_.context());
      corvel_native::registerCorvel(*registrar_, std::move(services));
    });
  }
  ~PluginWorld() { platform_.run([&] { registrar_.reset(); }); }

  engine::BinaryMessenger& appMessenger() { return pair_.app(); }
  // The program's side of the messenger and its platform thread, where the runner's channel lives.
  engine::BinaryMessenger& platformMessenger() { return pair_.platform(); }
  QObject* platformContext() const { return platform_.context(); }
  void runOnPlatform(const std::function<void()>& work) { platform_.run(work); }
  // The running tunnels of this world's stand-in.
  std::vector<int> tunnels() const { return scanner_->findByExecutable(standin_.tunnelPath()); }
  // The configuration files the plug-in wrote for its tunnels.
  std::vector<std::string> configurations() const { return corvel_native::testing::filesIn(privateFolder()); }
  std::string privateFolder() const { return paths_.tempDirectory + "/tovrin-corvel-" + std::to_string(::geteuid()); }
  const corvel_native::PluginPaths& paths() const { return paths_; }

 private:
  QTemporaryDir own_;
  QString folder_;
  corvel_native::testing::StandinCopy standin_;
  corvel_native::PluginPaths paths_;
  std::unique_ptr<platform::ProcessScanner> scanner_ = platform::createSystemProcessScanner();
  QObject gui_;
  enginetest::ContextThread platform_;
  engine::MessengerPair pair_;
  std::unique_ptr<engine::PluginRegistrar> registrar_;
};

}  // namespace tovrin::roads
