/*
 * Implements the routing interface over a local data source. Each override forwards its arguments
 * to a private coroutine, whose ScopedTask converts to the QCoro::Task that the interface
 * promises. This split ties the running bodies to lifetime_ while callers see only the plain task
 * type.
 */
#pragma once

#include "common/async/lifetime_scope.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/repository/routing_repository.h"

namespace tovrin {

// Passes every change to the routing data source, results and failures unchanged.
class RoutingRepositoryImpl final : public RoutingRepository {
 public:
  // The data source is held by reference and not owned, so it must outlive this object.
  explicit RoutingRepositoryImpl(RoutingDataSource& routingDataSource) : routingDataSource_(routingDataSource) {}

  QCoro::Task<model::RoutingProfile> addNewProfile(QString name, model::RoutingMode defaultMode, QStringList bypassRules, QStringList vpnRules) override {
    return addNewProfileScoped(std::move(name), defaultMode, std::move(bypassRules), std::move(vpnRules));
  }
  QCoro::Task<void> deleteProfile(std::int64_t id) override { return deleteProfileScoped(id); }
  QCoro::Task<void> setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) override {
    return setRulesScoped(profileId, std::move(mode), std::move(rules));
  }
  QCoro::Task<void> setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) override {
    return setDefaultRoutingModeScoped(profileId, std::move(mode));
  }
  QCoro::Task<void> setProfileName(std::int64_t profileId, QString name) override {
    return setProfileNameScoped(profileId, std::move(name));
  }

 private:
  RoutingDataSource& routingDataSource_;

 public:
  // Returns the member itself, not a copy, so outside code reaches the same scope that the bodies
  // are tied to.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<model::RoutingProfile> addNewProfileScoped(QString name, model::RoutingMode defaultMode, QStringList bypassRules, QStringList vpnRules);
  ScopedTask<void> deleteProfileScoped(std::int64_t id);
  ScopedTask<void> setRulesScoped(std::int64_t profileId, model::RoutingMode mode, QStringList rules);
  ScopedTask<void> setDefaultRoutingModeScoped(std::int64_t profileId, model::RoutingMode mode);
  ScopedTask<void> setProfileNameScoped(std::int64_t profileId, QString name);
  // Members are destroyed in reverse order of declaration, so being last makes this scope go
  // first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
