/*
 * Wires the native VPN plug-in to the engine. registerCorvel builds the manager, two event
 * channels and the host-API binding, then hands them to a Corvel object given to the registrar.
 * The manager reports states into a relay that the state channel's handler shares, while calls
 * reach the manager through the binding by raw pointer. That is why the destructor takes the parts
 * down in a fixed order, starting with the binding.
 */
#include "corvel.h"

#include "windows_vpn_manager.h"

#include "platform/environment.h"
#include "platform/folders.h"

namespace tovrin::corvel_native {

PluginServices PluginServices::system() {
  const platform::LinuxEnvironment environment;
  const platform::LinuxFolders folders(environment);
  return {platform::createSystemProcessLauncher(), platform::createSystemProcessScanner(),
          platform::createSystemAdapterScanner(), std::make_unique<SteadyTickClock>(),
          PluginPaths::fromFolders(folders)};
}

Corvel::Corvel(engine::BinaryMessenger& messenger, const engine::TaskRunner& taskRunner,
               PluginServices services, std::shared_ptr<StateEventRelay> relay,
               std::unique_ptr<IVpnManager> manager, std::unique_ptr<engine::EventChannel> stateChannel,
               std::unique_ptr<engine::EventChannel> queryLogChannel, HostApiBinding binding)
    : messenger_(messenger.weak()),
      services_(std::move(services)),
      relay_(std::move(relay)),
      stateChannel_(std::move(stateChannel)),
      queryLogChannel_(std::move(queryLogChannel)),
      manager_(std::move(manager)),
      binding_(std::move(binding)) {
  // From here states emitted on any thread reach the listener on the platform thread.
  relay_->setTaskRunner(taskRunner);
}

Corvel::~Corvel() {
  // No handler may reach the manager once it is gone.
  binding_.unbind(messenger_);
  // The manager goes while the relay still has its task runner and the channels still exist, so a
  // state emitted during its shutdown still has a route.
  manager_.reset();
  // The stream handler shares the relay, so the relay can outlive this step and must not keep the
  // runner.
  relay_->setTaskRunner(std::nullopt);
  queryLogChannel_.reset();
  stateChannel_.reset();
}

void registerCorvel(engine::PluginRegistrar& registrar, PluginServices services) {
  engine::BinaryMessenger& messenger = registrar.messenger();
  auto relay = std::make_shared<StateEventRelay>();
  // The manager keeps to the objects behind these pointers. Moving services into Corvel below
  // moves the pointers, not the objects, so the references stay good.
  auto manager = std::make_unique<WindowsVpnManager>(WindowsVpnManager::Environment{
      *relay, *services.launcher, *services.processes, *services.adapters, *services.clock, services.paths});

  auto stateChannel = std::make_unique<engine::EventChannel>(
      messenger, QString::fromUtf8(corvel::contract::kStateEventChannel.data(),
                                   static_cast<int>(corvel::contract::kStateEventChannel.size())));
  stateChannel->setStreamHandler(std::make_unique<VpnEventStreamHandler>(relay));
  auto queryLogChannel = std::make_unique<engine::EventChannel>(
      messenger, QString::fromUtf8(corvel::contract::kQueryLogEventChannel.data(),
                                   static_cast<int>(corvel::contract::kQueryLogEventChannel.size())));
  queryLogChannel->setStreamHandler(std::make_unique<IdleEventStreamHandler>());

  // The binding takes the manager's bare address, which stays the same when ownership moves to
  // Corvel on the next line.
  HostApiBinding binding = setUpHostApi(messenger, manager.get());
  registrar.addPlugin(std::make_unique<Corvel>(messenger, registrar.taskRunner(), std::move(services),
                                               std::move(relay), std::move(manager), std::move(stateChannel),
                                               std::move(queryLogChannel), std::move(binding)));
}

}  // namespace tovrin::corvel_native
