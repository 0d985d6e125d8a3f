#pragma once

#include "host_api.h"
#include "ivpn_manager.h"
#include "plugin_files.h"
#include "tick_clock.h"
#include "vpn_event_stream_handler.h"

#include "engine/event_channel.h"
#include "engine/plugin_registrar.h"

#include "platform/adapters.h"
#include "platform/process.h"
#include "platform/process_scan.h"

#include <memory>

namespace tovrin::corvel_native {

// The operating-system parts the plug-in works through; the real ones or fakes in tests.
struct PluginServices {
  std::unique_ptr<platform::ProcessLauncher> launcher;
  std::unique_ptr<platform::ProcessScanner> processes;
  std::unique_ptr<platform::AdapterScanner> adapters;
  std::unique_ptr<TickClock> clock;
  PluginPaths paths;

  static PluginServices system();
};

// The plug-in object the registrar owns. It keeps the manager, its services and the channels
// alive, and on destruction unbinds the host API before the manager goes away.
class Corvel final : public engine::Plugin {
 public:
  Corvel(engine::BinaryMessenger& messenger, const engine::TaskRunner& taskRunner,
         PluginServices services, std::shared_ptr<StateEventRelay> relay,
         std::unique_ptr<IVpnManager> manager, std::unique_ptr<engine::EventChannel> stateChannel,
         std::unique_ptr<engine::EventChannel> queryLogChannel, HostApiBinding binding);
  ~Corvel() override;

 private:
  engine::WeakMessenger messenger_;
  PluginServices services_;  // outlives the manager that refers to it
  std::shared_ptr<StateEventRelay> relay_;
  std::unique_ptr<engine::EventChannel> stateChannel_;
  std::unique_ptr<engine::EventChannel> queryLogChannel_;
  std::unique_ptr<IVpnManager> manager_;
  HostApiBinding binding_;
};

// Builds the plug-in's object graph on the registrar and hands the plug-in object to it.
void registerCorvel(engine::PluginRegistrar& registrar, PluginServices services);

}  // namespace tovrin::corvel_native
