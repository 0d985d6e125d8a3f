#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "data/model/raw_server.h"
#include "data/model/vpn_protocol.h"

namespace tovrin::db {
class AppDatabase;
class ServerPasswordProtector;
}  // namespace tovrin::db

namespace tovrin {

// The user-visible fields of a server, as a caller gives them to add or rewrite one.
struct ServerValues {
  QString name;
  QString ipAddress;
  QString domain;
  QString username;
  QString password;  // in clear; stored protected
  model::VpnProtocol vpnProtocol = model::VpnProtocol::quic;
  QStringList dnsServers;
  QStringList excludedRoutes;
  std::int64_t routingProfileId = 0;
  std::optional<QString> remoteId;
};

// The local store of VPN servers.
class ServerDataSource {
 public:
  virtual ~ServerDataSource() = default;
  // Managed servers first (by catalog order, then id), then the others by id.
  virtual QCoro::Task<QList<model::RawServer>> getAllServers() = 0;
  virtual QCoro::Task<model::RawServer> addNewServer(ServerValues values) = 0;
  // Rewrites the user-visible fields; selection, managed data and load figures stay.
  virtual QCoro::Task<void> setNewServer(std::int64_t id, ServerValues values) = 0;
  // Selects the server when it exists and is available; otherwise changes nothing.
  virtual QCoro::Task<void> setSelectedServerId(std::int64_t id) = 0;
  virtual QCoro::Task<void> clearSelectedServer() = 0;
  // The number of servers deleted (0 or 1).
  virtual QCoro::Task<int> removeServer(std::int64_t id) = 0;
};

// Each operation is one job on the SQL worker, and every write of several statements is one
// transaction, so a failure leaves nothing half written. Repeated DNS addresses in the input are
// dropped (the first stays) rather than failing the write.
class ServerDataSourceImpl final : public ServerDataSource {
 public:
  ServerDataSourceImpl(db::AppDatabase& database, std::shared_ptr<const db::ServerPasswordProtector> protector);

  QCoro::Task<QList<model::RawServer>> getAllServers() override;
  QCoro::Task<model::RawServer> addNewServer(ServerValues values) override;
  QCoro::Task<void> setNewServer(std::int64_t id, ServerValues values) override;
  QCoro::Task<void> setSelectedServerId(std::int64_t id) override;
  QCoro::Task<void> clearSelectedServer() override;
  QCoro::Task<int> removeServer(std::int64_t id) override;

 private:
  db::AppDatabase& database_;
  std::shared_ptr<const db::ServerPasswordProtector> protector_;
};

}  // namespace tovrin
