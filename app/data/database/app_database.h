#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include <qcoro/qcorotask.h>

#include "data/database/sql_executor.h"
#include "data/database/tables.h"

namespace tovrin::db {

inline constexpr char kDatabaseFileName[] = "ved_eze_db.sqlite";
inline constexpr int kSchemaVersion = 14;

// The store's file: `appSupportDir` (created, user-only, when missing) joined with the file name.
// Throws SqlException when the folder cannot be made.
QString databaseFile(const QString& appSupportDir);

// A connection that opens lazily: the file is found (through `resolveFile`, on the SQL worker)
// and opened when the first statement arrives.
struct DatabaseConnection {
  std::function<QString()> resolveFile;
};
DatabaseConnection connect(std::function<QString()> appSupportDir);

// The application's SQLite store: table descriptors, the schema version, and the worker that
// runs every statement. One per process; never closed while the process runs.
class AppDatabase {
 public:
  explicit AppDatabase(DatabaseConnection connection);
  ~AppDatabase();

  int schemaVersion() const { return kSchemaVersion; }

  const RoutingModes& routingModes() const { return routingModes_; }
  const RoutingProfiles& routingProfiles() const { return routingProfiles_; }
  const ProfileRules& profileRules() const { return profileRules_; }
  const Protocols& protocols() const { return protocols_; }
  const Servers& servers() const { return servers_; }
  const DnsServers& dnsServers() const { return dnsServers_; }
  const DeviceVpnSettings& deviceVpnSettings() const { return deviceVpnSettings_; }
  const ExcludedRoutes& excludedRoutes() const { return excludedRoutes_; }
  const VpnRequests& vpnRequests() const { return vpnRequests_; }
  const IndexInfo& idxOneSelectedServer() const;

  // Runs `job` on the SQL worker after the store is open (the first call opens it).
  template <typename T>
  QCoro::Task<T> run(std::function<T(SqlConnection&)> job) {
    return executor_->run<T>(std::move(job));
  }
  // Runs `job` as one transaction; no other statement runs until it commits or rolls back.
  template <typename T>
  QCoro::Task<T> transaction(std::function<T(SqlConnection&)> job) {
    return executor_->transaction<T>(std::move(job));
  }

  std::thread::id workerThreadId() const { return executor_->workerThreadId(); }

 private:
  RoutingModes routingModes_;
  RoutingProfiles routingProfiles_;
  ProfileRules profileRules_;
  Protocols protocols_;
  Servers servers_;
  DnsServers dnsServers_;
  DeviceVpnSettings deviceVpnSettings_;
  ExcludedRoutes excludedRoutes_;
  VpnRequests vpnRequests_;
  std::unique_ptr<SqlExecutor> executor_;
};

}  // namespace tovrin::db
