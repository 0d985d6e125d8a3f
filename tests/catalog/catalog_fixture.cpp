/*
 * Builds the object graph behind the catalog tests and holds the fixture's longer helpers. The
 * constructor works from the bottom up: the database on a temporary file, the data sources and
 * server repository over it, preferences and mirror, then the transport if aliases were given, and
 * last the managed repository, which is handed the earlier parts. The helpers drive coroutines to
 * their end with waitTask, so a test reads plain values.
 */
#include "catalog_fixture.h"

#include "data/remote/mobile_api_client.h"

namespace tovrin::catalog_test {

namespace {

QCoro::Task<tovrin::kelvo::DeviceHeaderValues> noDeviceHeaders() { co_return tovrin::kelvo::DeviceHeaderValues{}; }

QCoro::Task<std::optional<tovrin::ReachabilityScheduler::Settings>> noReachability() { co_return std::nullopt; }

}  // namespace

// An empty map leaves transport_ null. A non-empty one stores a bootstrap document and prepares a
// transport from it before the repository is built.
CatalogFixture::CatalogFixture(std::map<QString, QString> storedAliases) {
  const QString file = dir_.filePath(QStringLiteral("store.sqlite"));
  // The path is captured by value because the lambda stays with the connection after this
  // constructor has returned.
  database_ = std::make_unique<tovrin::db::AppDatabase>(tovrin::db::DatabaseConnection{[file] { return file; }});
  // The key function returns the same 32 bytes on each call, so a password sealed through one call
  // can be opened through a later one.
  protector_ = std::make_shared<tovrin::db::AesGcmServerPasswordProtector>([] { return QByteArray(32, 'k'); });
  serverSource_ = std::make_unique<tovrin::ServerDataSourceImpl>(*database_, protector_);
  routingSource_ = std::make_unique<tovrin::RoutingDataSourceImpl>(*database_);
  servers_ = std::make_unique<tovrin::ServerRepositoryImpl>(*serverSource_, *routingSource_);
  preferences_ = std::make_unique<tovrin::PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
  mirror_ = std::make_unique<tovrin::MirrorCatalog>(*preferences_, secure_);
  sink_ = std::make_shared<tovrin::InMemoryDiagnosticSink>();
  // The client environment and the repository both get this slot, so events from either end up in
  // the one sink that diagnostics() exposes.
  diagnosticSlot_->install(sink_);

  tovrin::kelvo::KelvoClientEnvironment environment;
  environment.deviceHeaders = noDeviceHeaders;
  environment.diagnostics = diagnosticSlot_;
  if (!storedAliases.empty()) {
    Json aliases = Json::object();
    for (const auto& [from, to] : storedAliases) aliases[from.toStdString()] = to.toStdString();
    // The document has to be in the preferences before prepareBootstrap runs, since the aliases
    // reach the transport by way of the stored document and not as an argument.
    preferences_->setString(QString::fromLatin1(tovrin::kelvo::BootstrapService::kDocumentKey),
                            QString::fromStdString(tovrin::json::dump(
                                Json{{"api", {"https://api.example.com/api/v1"}}, {"aliases", aliases}})));
    const QString base = QStringLiteral("https://api.example.com/api/v1");
    transport_ = std::make_unique<tovrin::ManagedApiTransport>(tovrin::ManagedApiTransport::Dependencies{
        .baseUrl = base,
        .pool = std::make_shared<tovrin::kelvo::ApiEndpointPool>(std::vector<QString>{base},
                                                                 std::vector<tovrin::kelvo::PinnedApiOrigin>{}),
        .isVpnConnected = [] { return false; },
        .preferences = *preferences_,
        .clock = clock_,
        .mirrorUrls = {},
        .mirrorKeys = {},
        .mirrorHandOff = {},
        .clientEnvironment = environment,
        .mirrorTransport = {},
    });
    // Waiting here means the repository never sees a transport that is still preparing.
    tovrin::testsupport::waitTask(transport_->prepareBootstrap());
  }
  // Catalog requests go to the loopback backend, while the transport above keeps its own base
  // address.
  auto client = std::make_shared<tovrin::kelvo::KelvoClient>(backend_.url(), nullptr, [] { return false; }, environment);
  // The lambdas that capture this read the fixture's public fields at each call, so a test can
  // change tunnelUp after construction. The authorized step gets a fixed token and raises the
  // counter before it runs.
  repository_ = std::make_unique<tovrin::ManagedServerRepositoryImpl>(tovrin::ManagedServerRepositoryImpl::Dependencies{
      .apiClient = std::make_shared<tovrin::MobileApiClient>(client),
      .authorized =
          [this](tovrin::ManagedServerRepositoryImpl::AuthorizedStep step) {
            ++authorizedCalls;
            return step(QStringLiteral("token"));
          },
      .database = *database_,
      .protector = protector_,
      .mirror = *mirror_,
      .transport = transport_.get(),
      .isTunnelConnected = [this] { return tunnelUp; },
      .preferences = *preferences_,
      .clock = clock_,
      .timers = clock_,
      .diagnostics = *diagnosticSlot_,
      .reachabilitySettings = noReachability,
      .networkType = [] { return QStringLiteral("wifi"); },
      .random = random_,
      .probe = {},
  });
}

CatalogFixture::~CatalogFixture() = default;

// Reads the first column of the first row, so the statement must give at least one row with an
// integer there, as SELECT COUNT(*) does. Text or null in that column would make std::get throw.
std::int64_t CatalogFixture::count(const QString& sql) {
  return tovrin::testsupport::waitTask(database_->run<std::int64_t>([sql](tovrin::db::SqlConnection& c) {
    return std::get<std::int64_t>(c.select(sql).front().at(0));
  }));
}

// Goes through the data source and not through applyServers, which is what makes the row the
// user's own. The domain is fixed, so a test that needs another one has to change the row
// afterwards.
std::int64_t CatalogFixture::addOwn(const QString& name, const QString& address, std::optional<QString> remoteId) {
  tovrin::ServerValues values;
  values.name = name;
  values.ipAddress = address;
  values.domain = QStringLiteral("own.example.com");
  values.username = QStringLiteral("me");
  values.password = QStringLiteral("secret");
  values.remoteId = std::move(remoteId);
  return tovrin::testsupport::waitTask(serverSource_->addNewServer(values)).id;
}

std::optional<std::int64_t> CatalogFixture::selectedId() {
  for (const auto& s : all()) {
    if (s.selected) return s.id;
  }
  return std::nullopt;
}

// Wraps both arguments as {"data": {"servers": [...], "mirror_keys": {...}}}. The answer must be
// registered before the sync that is to receive it.
void CatalogFixture::answerServers(const Json& servers, const Json& mirrorKeys) {
  backend_.on("GET", "/api/v1/servers",
              tovrin::testing::FakeBackend::Answer::json(
                  tovrin::json::dump(Json{{"data", {{"servers", servers}, {"mirror_keys", mirrorKeys}}}})));
}

}  // namespace tovrin::catalog_test
