#pragma once

#include "data/datasources/native_sources/vpn_data_source.h"
#include "data/repository/vpn_repository.h"

namespace tovrin {

class VpnRepositoryImpl final : public VpnRepository {
 public:
  explicit VpnRepositoryImpl(VpnDataSource& dataSource) : dataSource_(dataSource) {}

  Broadcast<model::VpnState> stateStream() override { return dataSource_.stateStream(); }
  QCoro::Task<Broadcast<model::VpnState>> startListenToStates(QStringList excludedRoutes,
                                                              model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                              model::RoutingProfile routingProfile,
                                                              model::Server server) override;
  QCoro::Task<void> stop() override;
  QCoro::Task<model::VpnState> requestState() override;
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override;
  QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() override;
  QCoro::Task<void> updateConfiguration(QStringList excludedRoutes, model::AndroidPerAppSplitConfig perAppSplitConfig,
                                        model::RoutingProfile routingProfile, model::Server server) override;
  QCoro::Task<void> deleteConfiguration() override;

 private:
  VpnDataSource& dataSource_;
};

}  // namespace tovrin
