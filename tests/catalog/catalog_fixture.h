/*
 * Declares the shared test bed for the catalog: builders for sample servers, and a fixture that
 * owns a whole storage and API stack. A test usually sets the backend's answer or applies servers
 * directly, runs a repository call, then reads the result back through all() or count(). Time
 * comes from a manual clock, so it moves when a test moves it. The parts refer to one another by
 * reference or raw pointer, which makes the order of the private members matter.
 */
#pragma once

#include "data/database/app_database.h"
#include "data/remote/managed_api_transport.h"
#include "data/database/server_password_protector.h"
#include "data/datasources/local_sources/routing_data_source.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/repository/managed_server_repository_impl.h"
#include "data/repository/server_repository_impl.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/storage_fake_secure_storage.h"
#include "support/wait_task.h"

#include "common/crypto/random.h"

#include <QTemporaryDir>

#include <memory>

namespace tovrin::catalog_test {

using tovrin::Json;
using tovrin::kelvo::ManagedServer;

// One managed server as the API sends it.
inline Json serverJson(const std::string& id, const std::string& address, const std::string& hostname = "vpn.example.com") {
  // Name, login and password are derived from the id, so a test can tell whose login a row holds:
  // id "a" gives "Server a", "u-a" and "p-a".
  return Json{{"id", id},
              {"name", "Server " + id},
              {"hostname", hostname},
              {"address", address},
              {"username", "u-" + id},
              {"password", "p-" + id},
              {"upstream_protocol", "http2"}};
}

// Top-level keys in extra replace the defaults or are added to them, so {"hostname": "x"} changes
// the host alone. Parsing through fromJson gives the test the same type that a parsed answer
// would.
inline ManagedServer server(const std::string& id, const std::string& address, Json extra = Json::object()) {
  Json j = serverJson(id, address);
  for (auto& [k, v] : extra.items()) j[k] = v;
  return ManagedServer::fromJson(j);
}

// A store in a temporary folder, the data sources over it, the API on a loopback fake backend and
// the mirror catalog over fake stores, wired into the managed repository.
class CatalogFixture {
 public:
  // With `storedAliases`, a production-like transport whose stored bootstrap document carries
  // them; without, no transport.
  explicit CatalogFixture(std::map<QString, QString> storedAliases = {});
  // Declaring the destructor also keeps the class from getting a move constructor, and the
  // unique_ptr members rule out copying. The fixture therefore stays at one address, which the
  // lambdas that captured this depend on.
  ~CatalogFixture();

  tovrin::ManagedServerRepositoryImpl& repository() { return *repository_; }
  tovrin::db::AppDatabase& database() { return *database_; }
  tovrin::MirrorCatalog& mirror() { return *mirror_; }
  tovrin::PreferencesStore& preferences() { return *preferences_; }
  tovrin::testsupport::FakeSecureStorage& secure() { return secure_; }
  tovrin::testing::FakeBackend& backend() { return backend_; }
  tovrin::testing::ManualClock& clock() { return clock_; }
  tovrin::InMemoryDiagnosticSink& diagnostics() { return *sink_; }

  // Writes servers without an HTTP request, so neither a backend answer nor an authorized step is
  // needed.
  void apply(std::vector<ManagedServer> servers) { tovrin::testsupport::waitTask(repository_->applyServers(std::move(servers))); }
  // Reads through the plain server repository, so the list holds the user's own servers as well as
  // the managed ones.
  QList<tovrin::model::Server> all() { return tovrin::testsupport::waitTask(servers_->getAllServers()); }
  std::int64_t count(const QString& sql);
  // A server the user added; its id.
  std::int64_t addOwn(const QString& name, const QString& address, std::optional<QString> remoteId = {});
  void select(std::int64_t id) { tovrin::testsupport::waitTask(serverSource_->setSelectedServerId(id)); }
  std::optional<std::int64_t> selectedId();
  // The API's server list answer.
  void answerServers(const Json& servers, const Json& mirrorKeys = Json::object());

  // Read anew each time the repository asks whether the tunnel is connected.
  bool tunnelUp = false;
  // Raised once for each step run with the token, whether or not that step succeeds.
  int authorizedCalls = 0;

 private:
  // Members are destroyed in reverse order, so the folder comes first to outlive the database
  // whose file lies in it.
  QTemporaryDir dir_;
  tovrin::testing::ManualClock clock_;
  tovrin::testing::FakeBackend backend_;
  std::unique_ptr<tovrin::db::AppDatabase> database_;
  std::shared_ptr<tovrin::db::ServerPasswordProtector> protector_;
  std::unique_ptr<tovrin::ServerDataSourceImpl> serverSource_;
  std::unique_ptr<tovrin::RoutingDataSourceImpl> routingSource_;
  std::unique_ptr<tovrin::ServerRepositoryImpl> servers_;
  std::unique_ptr<tovrin::PreferencesStore> preferences_;
  tovrin::testsupport::FakeSecureStorage secure_;
  std::unique_ptr<tovrin::MirrorCatalog> mirror_;
  // Created here and not in the constructor body. The slot exists before any sink does, and its
  // holders find the sink through it once it is installed.
  std::shared_ptr<tovrin::DiagnosticSinkSlot> diagnosticSlot_ = std::make_shared<tovrin::DiagnosticSinkSlot>();
  std::shared_ptr<tovrin::InMemoryDiagnosticSink> sink_;
  tovrin::crypto::SecureRandom random_;
  std::unique_ptr<tovrin::ManagedApiTransport> transport_;
  // Declared last so that it is destroyed first, while the database, mirror, preferences, clock
  // and transport it refers to are still alive.
  std::unique_ptr<tovrin::ManagedServerRepositoryImpl> repository_;
};

}  // namespace tovrin::catalog_test
