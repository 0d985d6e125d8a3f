#include "di/app_services.h"

#include "common/storage/secure_storage_impl.h"
#include "platform/device_info.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository.h"
#include "kelvo/compiled_endpoints.h"
#include "kelvo/kelvo_operations.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include <QDir>
#include <QPointer>

namespace tovrin {

AppServices::AppServices(AppEnvironment environment) : env_(std::move(environment)) {
  if (env_.clock == nullptr) env_.clock = &systemClock();
  if (env_.timers == nullptr) env_.timers = &qtTimers();
  if (env_.fileSystem == nullptr) env_.fileSystem = &platform::systemFileSystem();
  secureStorage_ = std::make_unique<SecureStorageImpl>(
      QDir(env_.appSupportDir).filePath(QString::fromLatin1(SecureStorageImpl::kFileName)), *env_.keyProtection,
      SecureStorageImpl::Options{.writer = platform::AtomicFileWriter(*env_.fileSystem)});
  passwordProtector_ = std::make_shared<db::AesGcmServerPasswordProtector>(*env_.keyProtection);
  if (env_.deviceInfo == nullptr) {
    ownDeviceInfo_ = std::make_unique<platform::LinuxDeviceInfo>();
    env_.deviceInfo = ownDeviceInfo_.get();
  }
  tokenStorage_ = std::make_unique<TokenStorage>(preferences(), *secureStorage_);
  accessState_ = std::make_unique<SubscriptionAccessState>(preferences());
  mirrorCatalog_ = std::make_unique<MirrorCatalog>(preferences(), *secureStorage_);

  connectivity_ = env_.connectivity ? std::move(env_.connectivity)
                                    : std::make_unique<SystemConnectivityFacility>(
                                          platform::createSystemConnectivityMonitor());
  auto nativeReader = std::make_shared<NativeNetworkReader>(*env_.messenger);
  networkContext_ = std::make_unique<ConnectionNetworkContext>(ConnectionNetworkContext::Dependencies{
      .readNative = [nativeReader]() { return nativeReader->capture(); },
      .connectivity = *connectivity_,
      .diagnostics = *diagnostics_,
      .networkChanged = [this]() {
        if (apiTransport_) apiTransport_->networkChanged();
      },
      .clock = *env_.clock,
      .timers = *env_.timers,
  });
  // Connections opened before a tunnel came up (or while it was up) no longer take the route a
  // new one would.
  connectGuarded(&tunnelConnected_, &TunnelConnectedFlag::changed, &tunnelConnected_, "tunnel change",
                 [this](bool) {
                   if (apiTransport_) apiTransport_->dropIdleConnections();
                 });
  endpointAddresses_ = std::make_unique<ServerEndpointAddressResolver>(
      env_.hostLookup ? env_.hostLookup : ServerEndpointAddressResolver::systemLookup(), *env_.clock, *env_.timers);

  // The probes use the connector, the clock and the timers on the probe thread: the system ones.
  Timers& probeTimers = env_.probeThread ? qtTimers() : *env_.timers;
  Clock& probeClock = env_.probeThread ? systemClock() : *env_.clock;
  // A development build's servers present the development backend's certificate.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  const QList<QSslCertificate> extra = extraTrustedCertificates();
  if (!extra.isEmpty()) tls.setCaCertificates(tls.caCertificates() + extra);
  auto connector = std::make_unique<QtPingSocketConnector>(probeTimers, tls);
  if (env_.probeThread) {
    probeThread_ = std::make_unique<PingProbeThread>([connector = connector.get()] { connector->cancelOpenWaits(); });
  }
  pingConnector_ = std::move(connector);
  pingService_ = std::make_unique<ServerPingService>(kPingProbeTimeout, *pingConnector_, probeClock, probeTimers,
                                                     probeThread_.get());
}

QList<QSslCertificate> AppServices::extraTrustedCertificates() const {
  return kelvo::developmentTrustedCertificates() + env_.extraTrustedCertificates;
}

AppServices::~AppServices() {
  // What is still under way may go on to another request; none goes out from here on.
  if (apiTransport_) apiTransport_->close();
  alive_.reset();
  // Screens and openers keep the configuration service beyond these services: its waits end
  // here, and it starts nothing more, for it reads the preferences that go below.
  if (remoteConfig_) remoteConfig_->lifetimeScope().end();
  remoteConfig_.reset();
  // Later objects lean on earlier ones (repositories on their dependency factory).
  while (!keptForProcess_.empty()) keptForProcess_.pop_back();
  // A running probe uses the service and its connector until it ends: the thread goes first.
  probeThread_.reset();
  pingService_.reset();
  pingConnector_.reset();
  networkContext_.reset();
  if (diagnosticReports_) diagnosticReports_->stopForegroundMaintenance();
  diagnosticReports_.reset();
  // The database's worker may still wait for a gate that never opened (a start that ended early).
  storageReady_.releaseBlockedThreads();
  database_.reset();
}

PreferencesStore& AppServices::preferences() {
  if (!preferences_) {
    preferences_ = std::make_unique<PreferencesStore>(
        QDir(env_.appSupportDir).filePath(QString::fromLatin1(PreferencesStore::kFileName)),
        PreferencesStore::Options{.writer = platform::AtomicFileWriter(*env_.fileSystem)});
  }
  return *preferences_;
}

QString AppServices::databaseFile() const {
  return QDir(env_.appSupportDir).filePath(QString::fromLatin1(db::kDatabaseFileName));
}

db::AppDatabase& AppServices::database() {
  if (!database_) {
    const QString dir = env_.appSupportDir;
    StorageReadyGate* gate = &storageReady_;
    // Runs on the SQL worker before the first statement: a first-run wipe that is still going
    // must finish before the file is opened.
    database_ = std::make_unique<db::AppDatabase>(db::DatabaseConnection{[dir, gate] {
      gate->waitBlocking();
      return db::databaseFile(dir);
    }});
  }
  return *database_;
}

std::shared_ptr<kelvo::KelvoClient> AppServices::makeKelvoClient() { return apiTransport().create(); }

ManagedApiTransport& AppServices::apiTransport() {
  if (!apiTransport_) {
    // A client outlives these services in the requests still under way (a chain of two sends
    // goes on to its second after the program's services went); it then reads no tunnel.
    QPointer<TunnelConnectedFlag> flag(&tunnelConnected_);
    ManagedApiTransport::Dependencies deps = ManagedApiTransport::program(
        env_.apiEndpoints ? *env_.apiEndpoints : kelvo::compiledEndpoints(), diagnostics_, preferences(), *env_.clock,
        [flag] { return flag && flag->isConnected(); }, mirrorCatalog_->handOff(*env_.clock));
    if (Timers* timers = env_.networkTimers) {
      // Every wait on the service follows that clock: the attempts' time-outs, the whole request's
      // deadline and its hedging, and the mirror's reads.
      deps.clientEnvironment.timers = timers;
      deps.clientEnvironment.makeTransport = [timers](kelvo::CertificateAcceptor acceptor) {
        return std::make_shared<kelvo::QtAttemptTransport>(std::move(acceptor), QList<QSslCertificate>{}, *timers);
      };
      deps.mirrorTransport = std::make_shared<kelvo::QtAttemptTransport>(
          kelvo::CertificateAcceptor{}, kelvo::developmentTrustedCertificates(), *timers);
    }
    apiTransport_ = std::make_unique<ManagedApiTransport>(std::move(deps));
  }
  return *apiTransport_;
}

namespace {

QCoro::Task<Json> runAuthorized(AuthRepository* auth, DiagnosticReportServiceDeps::TokenRequest request) {
  if (auth == nullptr) co_return co_await request(QString());
  co_return co_await auth->withAuthorizedRequest(std::move(request));
}

QCoro::Task<std::optional<RemoteConfigService::MirrorSection>> mirrorSection(MirrorCatalog* catalog,
                                                                             std::optional<QString> platform) {
  const std::optional<MirrorCatalog::MirrorConfig> config = co_await catalog->config(std::move(platform));
  if (!config) co_return std::nullopt;
  co_return RemoteConfigService::MirrorSection{config->config, config->issuedAt};
}

QCoro::Task<std::optional<QString>> readAccountId(TokenStorage* tokens) { co_return co_await tokens->readAccountId(); }

QCoro::Task<kelvo::RemoteConfigData> fetchRemoteConfig(std::shared_ptr<kelvo::KelvoClient> client,
                                                       std::optional<QString> platform) {
  co_return co_await kelvo::api::config(std::move(client), std::move(platform));
}

QCoro::Task<DiagnosticPackageInfo> readyPackageInfo(DiagnosticPackageInfo info) { co_return info; }

}  // namespace

DiagnosticReportService& AppServices::diagnosticReports() {
  if (!diagnosticReports_) {
    DiagnosticReportServiceDeps deps;
    deps.appSupportFolder = env_.appSupportDir;
    deps.clock = env_.clock;
    deps.timers = env_.timers;
    TokenStorage* tokens = tokenStorage_.get();
    deps.accountId = [tokens] { return readAccountId(tokens); };
    AuthRepository** active = &activeAuth_;
    deps.authorized = [active](DiagnosticReportServiceDeps::TokenRequest request) {
      return runAuthorized(*active, std::move(request));
    };
    deps.upload = DiagnosticReportService::uploadThrough(std::make_shared<MobileApiClient>(makeKelvoClient()));
    if (!env_.appVersion.isEmpty()) {
      deps.packageInfo = [info = DiagnosticPackageInfo{env_.appVersion, env_.appBuildNumber}] {
        return readyPackageInfo(info);
      };
    }
    deps.random = &random_;
    deps.apiSinkSlot = diagnostics_.get();
    deps.writer = platform::AtomicFileWriter(*env_.fileSystem);
    diagnosticReports_ = std::make_unique<DiagnosticReportService>(std::move(deps));
  }
  return *diagnosticReports_;
}

std::shared_ptr<RemoteConfigService> AppServices::remoteConfig() {
  if (remoteConfig_) return remoteConfig_;
  std::shared_ptr<kelvo::KelvoClient> client = makeKelvoClient();
  ManagedApiTransport* transport = &apiTransport();
  RemoteConfigService::Dependencies deps{
      .fetchRemote = [client](std::optional<QString> platform) { return fetchRemoteConfig(client, platform); },
      .prepareBootstrap = {},
      .refreshBootstrap = {},
      .mirrorConfig = {},
      .preferences = preferences(),
      .updateUrls = updateUrls_,
      .clock = *env_.clock,
      .referencesAlive = alive_,
  };
  MirrorCatalog* catalog = mirrorCatalog_.get();
  deps.mirrorConfig = [catalog](std::optional<QString> platform) { return mirrorSection(catalog, std::move(platform)); };
  deps.prepareBootstrap = [transport] { return transport->prepareBootstrap(); };
  deps.refreshBootstrap = [transport] { transport->startBootstrapRefresh(); };
  remoteConfig_ = std::make_shared<RemoteConfigService>(std::move(deps));
  return remoteConfig_;
}

}  // namespace tovrin
