#pragma once

#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage.h"
#include "common/storage/storage_ready_gate.h"
#include "common/time/clock.h"
#include "common/utils/app_update_url_utils.h"
#include "common/utils/url_launcher.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/remote/managed_api_transport.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/catalog/mirror_catalog.h"
#include "data/services/device_identity_service.h"
#include "data/services/diagnostics/diagnostic_report_service.h"
#include "common/crypto/random.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "data/services/network/connection_network_context.h"
#include "data/services/network/native_network_reader.h"
#include "data/services/ping_probe_thread.h"
#include "data/services/remote_config/remote_config_service.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "data/services/server_ping_service.h"
#include "feature/vpn/tunnel_connected_flag.h"
#include "kelvo/compiled_endpoints.h"
#include "kelvo/kelvo_client.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin {

class AuthRepository;
class OAuthBrowserWindow;

namespace engine {
class BinaryMessenger;
}
namespace platform {
class DeviceInfo;
class FileSystem;
class KeyProtection;
}

// The outside world the application runs against. The program fills it from the platform; tests
// replace what they need (a temporary folder, the fake plug-in host's messenger, virtual time, a
// local backend). Everything referenced here outlives the AppServices built over it.
struct AppEnvironment {
  engine::BinaryMessenger* messenger = nullptr;
  QString appSupportDir;
  // The user's temporary folder, where the VPN plug-in writes the tunnel's configuration; empty:
  // unknown.
  QString tunnelConfigFolder;
  // Every read, write, rename and removal of the stores' files (preferences, credentials, the
  // diagnostics journal and queue) goes through this; null: the system's files. Tests put a
  // fault-injecting one here.
  platform::FileSystem* fileSystem = nullptr;
  platform::KeyProtection* keyProtection = nullptr;
  // Facts of this machine; null: the system's.
  platform::DeviceInfo* deviceInfo = nullptr;
  Clock* clock = nullptr;
  Timers* timers = nullptr;
  // The API client's waits on the service (time-outs, deadline, hedging, the mirror's reads);
  // null: real time. Tests give it a clock that does not run while their service works on an
  // answer.
  Timers* networkTimers = nullptr;
  UrlLauncher* urlLauncher = nullptr;
  // The application's own version ("1.2.3") and its build number ("642"); empty when unknown.
  QString appVersion;
  QString appBuildNumber;
  // The service's API; empty: the endpoints compiled into this build.
  std::optional<kelvo::ApiEndpoints> apiEndpoints;
  // The system's connectivity; null: the platform's monitor.
  std::unique_ptr<ConnectivityFacility> connectivity;
  // Name resolution of server hosts; empty: the operating system's.
  ServerEndpointAddressResolver::Lookup hostLookup;
  // False keeps latency probes on the GUI thread (tests on virtual time).
  bool probeThread = true;
  // Certificates the latency probes trust besides the system's and a development build's (the
  // servers of a local backend in tests).
  QList<QSslCertificate> extraTrustedCertificates;
  // The browser window of the Google sign-in; null: none in this build, the sign-in says so.
  OAuthBrowserWindow* googleSignInWindow = nullptr;
};

// The process-wide single instances of the application: the stores, the one database, the
// tunnel-connected flag, the network context, the latency probes. Owned by the composition root
// (one per process); tests make their own over a temporary folder.
class AppServices {
 public:
  // Probe time-out of the latency measurements of the server list and the home screen.
  static constexpr std::chrono::milliseconds kPingProbeTimeout{4500};

  explicit AppServices(AppEnvironment environment);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  AppEnvironment& environment() { return env_; }
  engine::BinaryMessenger& messenger() { return *env_.messenger; }
  Clock& clock() { return *env_.clock; }
  Timers& timers() { return *env_.timers; }
  UrlLauncher& urlLauncher() { return *env_.urlLauncher; }
  const QString& appSupportDir() const { return env_.appSupportDir; }
  platform::FileSystem& files() { return *env_.fileSystem; }

  StorageReadyGate& storageReady() { return storageReady_; }
  // The preferences and the credential store. The storage bootstrap uses them before the gate
  // opens; everyone else gets them through the factories, after it.
  PreferencesStore& preferences();
  SecureStorage& secureStorage() { return *secureStorage_; }
  QString databaseFile() const;

  // The one AppDatabase of the process, made on first request; its worker opens the file only
  // after the storage gate opened.
  db::AppDatabase& database();
  bool hasDatabase() const { return database_ != nullptr; }
  std::shared_ptr<const db::ServerPasswordProtector> serverPasswordProtector() const { return passwordProtector_; }

  TunnelConnectedFlag& tunnelConnected() { return tunnelConnected_; }
  DiagnosticSinkSlot& diagnostics() { return *diagnostics_; }
  ConnectionNetworkContext& networkContext() { return *networkContext_; }
  ConnectivityFacility& connectivity() { return *connectivity_; }
  ServerEndpointAddressResolver& endpointAddresses() { return *endpointAddresses_; }
  ServerPingService& pingService() { return *pingService_; }
  // Certificates trusted besides the system's: a development build's backend certificate and
  // what the environment adds (tests). Empty in a production build.
  QList<QSslCertificate> extraTrustedCertificates() const;

  // A new API client on the environment's endpoints.
  std::shared_ptr<kelvo::KelvoClient> makeKelvoClient();
  // The API transport of the process (endpoint pool and bootstrap document), made on first use.
  ManagedApiTransport& apiTransport();

  // The support journal and report queue of the process, made on first use.
  DiagnosticReportService& diagnosticReports();
  // The session whose authorised-request wrapper the diagnostics uploads use (the mounted one).
  void setActiveAuthRepository(AuthRepository* repository) { activeAuth_ = repository; }

  // The signed mirror document's extras (configuration and servers) of the process.
  MirrorCatalog& mirrorCatalog() { return *mirrorCatalog_; }

  // The download addresses the latest remote configuration named.
  AppUpdateUrlUtils& updateUrls() { return updateUrls_; }
  // The remote-configuration service of the process, over one API client, made on first use.
  // Shared: a fetch in flight keeps it alive for as long as it needs it.
  std::shared_ptr<RemoteConfigService> remoteConfig();

  // Set by the session code when the device identity cannot be obtained; cleared by start-up.
  DeviceIdentityAvailability& deviceIdentityAvailability() { return identityAvailability_; }
  // The session's one token storage over the two stores.
  TokenStorage& tokenStorage() { return *tokenStorage_; }
  SubscriptionAccessState& subscriptionAccessState() { return *accessState_; }
  platform::DeviceInfo& deviceInfo() { return *env_.deviceInfo; }
  crypto::RandomSource& random() { return random_; }

  // Objects whose coroutines may still use them after a suspension (an abandoned start-up
  // attempt's factories, for one) are kept here until the process ends.
  std::weak_ptr<void> aliveToken() const { return alive_; }
  void keepForProcess(std::shared_ptr<void> object) { keptForProcess_.push_back(std::move(object)); }

 private:
  AppEnvironment env_;
  StorageReadyGate storageReady_;
  std::unique_ptr<PreferencesStore> preferences_;
  std::unique_ptr<SecureStorage> secureStorage_;
  std::shared_ptr<db::AesGcmServerPasswordProtector> passwordProtector_;
  std::unique_ptr<platform::DeviceInfo> ownDeviceInfo_;
  crypto::SecureRandom random_;
  DeviceIdentityAvailability identityAvailability_;
  AppUpdateUrlUtils updateUrls_;
  std::unique_ptr<TokenStorage> tokenStorage_;
  std::unique_ptr<SubscriptionAccessState> accessState_;
  std::unique_ptr<MirrorCatalog> mirrorCatalog_;
  std::unique_ptr<db::AppDatabase> database_;
  TunnelConnectedFlag tunnelConnected_;
  // Shared with the API clients, which may outlive the services by a request on the wire.
  std::shared_ptr<DiagnosticSinkSlot> diagnostics_ = std::make_shared<DiagnosticSinkSlot>();
  std::unique_ptr<ManagedApiTransport> apiTransport_;
  std::unique_ptr<DiagnosticReportService> diagnosticReports_;
  std::shared_ptr<RemoteConfigService> remoteConfig_;
  AuthRepository* activeAuth_ = nullptr;
  std::unique_ptr<ConnectivityFacility> connectivity_;
  std::unique_ptr<ConnectionNetworkContext> networkContext_;
  std::unique_ptr<ServerEndpointAddressResolver> endpointAddresses_;
  std::unique_ptr<PingSocketConnector> pingConnector_;
  std::unique_ptr<ServerPingService> pingService_;
  std::unique_ptr<PingProbeThread> probeThread_;
  std::vector<std::shared_ptr<void>> keptForProcess_;
  // Work that outlives its wait checks this before it touches the services again.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovrin
