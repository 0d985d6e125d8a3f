/*
 * Connects the data sources to the process-wide database and the VPN source to the plug-in facade.
 * A getter reaches what it needs through the other getters, so callers may ask in any order.
 */
#include "di/dependency_factory.h"

#include "di/app_services.h"

namespace tovrin {

// The VPN data source was built on the facade, so it has to be gone before the facade is.
DependencyFactoryImpl::~DependencyFactoryImpl() {
  vpnDataSource_.reset();
  corvel_.reset();
}

corvel::Corvel& DependencyFactoryImpl::corvel() {
  if (!corvel_) corvel_ = std::make_unique<corvel::CorvelImpl>(services_.messenger());
  return *corvel_;
}

SettingsDataSource& DependencyFactoryImpl::settingsDataSource() {
  if (!settingsDataSource_) settingsDataSource_ = std::make_unique<SettingsDataSourceImpl>(database());
  return *settingsDataSource_;
}

ServerDataSource& DependencyFactoryImpl::serverDataSource() {
  if (!serverDataSource_) {
    serverDataSource_ = std::make_unique<ServerDataSourceImpl>(database(), services_.serverPasswordProtector());
  }
  return *serverDataSource_;
}

RoutingDataSource& DependencyFactoryImpl::routingDataSource() {
  if (!routingDataSource_) routingDataSource_ = std::make_unique<RoutingDataSourceImpl>(database());
  return *routingDataSource_;
}

VpnDataSource& DependencyFactoryImpl::vpnDataSource() {
  if (!vpnDataSource_) vpnDataSource_ = std::make_unique<VpnDataSourceImpl>(corvel());
  return *vpnDataSource_;
}

// AppServices owns the database, so it stays when this factory is destroyed.
db::AppDatabase& DependencyFactoryImpl::database() { return services_.database(); }

}  // namespace tovrin
