#pragma once

#include "corvel/domain/corvel_impl.h"
#include "data/database/app_database.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/datasources/local_sources/settings_data_source.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"

#include <memory>

namespace tovrin {

class AppServices;

// Owns the database's users and the plug-in facade of one start. Each getter makes its object on
// first use and hands out the same one afterwards; nothing is disposed before the factory.
class DependencyFactory {
 public:
  virtual ~DependencyFactory() = default;
  virtual corvel::Corvel& corvel() = 0;
  virtual SettingsDataSource& settingsDataSource() = 0;
  virtual ServerDataSource& serverDataSource() = 0;
  virtual RoutingDataSource& routingDataSource() = 0;
  virtual VpnDataSource& vpnDataSource() = 0;
  // The process-wide database, shared by every factory.
  virtual db::AppDatabase& database() = 0;
};

class DependencyFactoryImpl final : public DependencyFactory {
 public:
  explicit DependencyFactoryImpl(AppServices& services) : services_(services) {}
  ~DependencyFactoryImpl() override;

  corvel::Corvel& corvel() override;
  SettingsDataSource& settingsDataSource() override;
  ServerDataSource& serverDataSource() override;
  RoutingDataSource& routingDataSource() override;
  VpnDataSource& vpnDataSource() override;
  db::AppDatabase& database() override;

 private:
  AppServices& services_;
  // Declared so that the VPN data source goes before the facade it listens to.
  std::unique_ptr<corvel::CorvelImpl> corvel_;
  std::unique_ptr<SettingsDataSourceImpl> settingsDataSource_;
  std::unique_ptr<ServerDataSourceImpl> serverDataSource_;
  std::unique_ptr<RoutingDataSourceImpl> routingDataSource_;
  std::unique_ptr<VpnDataSourceImpl> vpnDataSource_;
};

}  // namespace tovrin
