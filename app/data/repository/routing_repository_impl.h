#pragma once

#include "data/datasources/local_sources/routing_data_source.h"
#include "data/repository/routing_repository.h"

namespace tovrin {

// Passes every change to the routing data source, results and failures unchanged.
class RoutingRepositoryImpl final : public RoutingRepository {
 public:
  explicit RoutingRepositoryImpl(RoutingDataSource& routingDataSource) : routingDataSource_(routingDataSource) {}

  QCoro::Task<model::RoutingProfile> addNewProfile(QString name, model::RoutingMode defaultMode,
                                                   QStringList bypassRules, QStringList vpnRules) override;
  QCoro::Task<void> deleteProfile(std::int64_t id) override;
  QCoro::Task<void> setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) override;
  QCoro::Task<void> setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) override;
  QCoro::Task<void> setProfileName(std::int64_t profileId, QString name) override;

 private:
  RoutingDataSource& routingDataSource_;
};

}  // namespace tovrin
