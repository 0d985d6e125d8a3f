/*
 * Puts the Corvel interface on top of a host messenger. The public coroutines only forward to
 * private ScopedTask bodies, which are tied to the object's lifetime. State changes and query-log
 * rows reach listeners through two broadcasts, kept next to the event streams and subscriptions
 * that belong to them. The order of the data members matters, because it fixes the order of
 * teardown.
 */
#pragma once

#include "corvel/domain/configuration_encoder.h"
#include "corvel/domain/corvel.h"
#include "corvel/domain/i_vpn_manager.h"
#include "corvel/domain/query_log_encoder.h"

#include <engine/binary_messenger.h>

#include <memory>

namespace tovrin::corvel {

namespace detail {
// Declared but not defined here: the shared_ptr members below can hold an incomplete type.
class SharedEventStream;
}

class CorvelImpl final : public Corvel {
 public:
  // Makes no host call: the channels are listened to when a stream gets its first listener.
  explicit CorvelImpl(engine::BinaryMessenger& messenger);
  ~CorvelImpl() override;

  QCoro::Task<void> start(Configuration configuration, QString connectionKey,
                          std::optional<AndroidPerAppSplitConfig> perAppSplitConfig, QString serverName) override {
    // The arguments are taken by value and moved on, so nothing refers back to the caller's
    // objects while the task is suspended.
    return startScoped(std::move(configuration), std::move(connectionKey), std::move(perAppSplitConfig),
                       std::move(serverName));
  }
  QCoro::Task<void> stop() override { return stopScoped(); }
  QCoro::Task<VpnManagerState> getCurrentState() override { return getCurrentStateScoped(); }
  QCoro::Task<VpnConnectionSnapshot> getCurrentConnection() override { return getCurrentConnectionScoped(); }
  QCoro::Task<void> updateConfiguration(std::optional<Configuration> configuration, std::optional<QString> serverName,
                                        std::optional<AndroidPerAppSplitConfig> perAppSplitConfig) override {
    return updateConfigurationScoped(std::move(configuration), std::move(serverName), std::move(perAppSplitConfig));
  }

  Broadcast<VpnManagerState> states() override { return states_; }
  Broadcast<QueryLogRow> queryLogs() override { return queryLogs_; }

  // 0..5 give the state of that index; any other value, or a value that is not an integer,
  // gives disconnected.
  static VpnManagerState stateFromEvent(const engine::EncodableValue& event);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<void> startScoped(Configuration configuration, QString connectionKey,
                               std::optional<AndroidPerAppSplitConfig> perAppSplitConfig, QString serverName);
  ScopedTask<void> stopScoped();
  ScopedTask<VpnManagerState> getCurrentStateScoped();
  ScopedTask<VpnConnectionSnapshot> getCurrentConnectionScoped();
  ScopedTask<void> updateConfigurationScoped(std::optional<Configuration> configuration,
                                             std::optional<QString> serverName,
                                             std::optional<AndroidPerAppSplitConfig> perAppSplitConfig);
  void listenStates();
  void listenQueryLogs();

  // Held by reference and not owned, so the messenger has to outlive this object.
  engine::BinaryMessenger& messenger_;
  IVpnManager client_;
  ConfigurationEncoder encoder_;
  QueryLogEncoder queryLogEncoder_;
  Broadcast<VpnManagerState> states_;
  Broadcast<QueryLogRow> queryLogs_;
  // Empty as long as no state has been stored, which keeps that case apart from a stored
  // disconnected.
  std::optional<VpnManagerState> previousState_;
  std::shared_ptr<detail::SharedEventStream> stateEvents_;
  std::shared_ptr<detail::SharedEventStream> queryLogEvents_;
  // The subscriptions come after the streams and broadcasts, so they are destroyed before them.
  Subscription stateEventsSub_;
  Subscription queryLogEventsSub_;
  // Keep this last: members are destroyed in reverse order, so the scope goes first, while the
  // client, encoders and broadcasts that a scoped body may use still exist.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::corvel
