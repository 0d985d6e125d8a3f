#include "data/remote/managed_api_transport.h"

#include "common/async/boundary.h"
#include "common/async/guarded.h"
#include "common/async/task.h"
#include "kelvo/compiled_endpoints.h"
#include "kelvo/kelvo_operations.h"
#include "kelvo/transport/http_pipeline.h"
#include "kelvo/transport/plain_get.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include <QTimer>

namespace tovrin {

ManagedApiTransport::Dependencies ManagedApiTransport::program(
    kelvo::ApiEndpoints endpoints, std::shared_ptr<DiagnosticSinkSlot> diagnostics, PreferencesStore& preferences,
    const Clock& clock,
    std::function<bool()> isVpnConnected, kelvo::BootstrapService::MirrorHandOff mirrorHandOff) {
  return Dependencies{
      .baseUrl = endpoints.baseUrl,
      .pool = std::make_shared<kelvo::ApiEndpointPool>(endpoints.baseUrls, endpoints.pinnedOrigins),
      .isVpnConnected = std::move(isVpnConnected),
      .preferences = preferences,
      .clock = clock,
      .mirrorUrls = std::move(endpoints.mirrorUrls),
      .mirrorKeys = kelvo::SignedBootstrapVerifier::decodeKeys(endpoints.mirrorSigningKeys),
      .mirrorHandOff = std::move(mirrorHandOff),
      .clientEnvironment = {.diagnostics = std::move(diagnostics)},
      // Ordinary verification; a development build also trusts its backend, which serves its mirror.
      .mirrorTransport = std::make_shared<kelvo::QtAttemptTransport>(kelvo::CertificateAcceptor{},
                                                                     kelvo::developmentTrustedCertificates()),
  };
}

ManagedApiTransport::ManagedApiTransport(Dependencies deps)
    : baseUrl_(std::move(deps.baseUrl)),
      pool_(std::move(deps.pool)),
      isVpnConnected_(std::move(deps.isVpnConnected)),
      clientEnvironment_(std::move(deps.clientEnvironment)),
      mirrorTransport_(deps.mirrorTransport ? std::move(deps.mirrorTransport)
                                            : std::make_shared<kelvo::QtAttemptTransport>()) {
  clientEnvironment_.closed = closed_.token();
  // One attempt transport for every client made here: a request goes out on a connection that
  // another client's request left open instead of opening and securing one of its own. Its
  // certificate check asks the shared endpoint pool at validation time, as each client's would.
  std::weak_ptr<kelvo::ApiEndpointPool> pins = pool_;
  kelvo::CertificateAcceptor acceptor = [pins](const QString& host, int port, const QByteArray& der) {
    const auto current = pins.lock();
    return current && current->acceptsCertificate(host, port, der);
  };
  apiAttempts_ = clientEnvironment_.makeTransport ? clientEnvironment_.makeTransport(std::move(acceptor))
                                                  : std::make_shared<kelvo::QtAttemptTransport>(std::move(acceptor));
  clientEnvironment_.makeTransport = [attempts = apiAttempts_](kelvo::CertificateAcceptor) { return attempts; };
  bootstrap_ = std::make_unique<kelvo::BootstrapService>(kelvo::BootstrapService::Dependencies{
      .pool = pool_,
      // A fresh client per fetch, on the shared pool: a refresh may itself move the preferred endpoint.
      .fetch = [this](std::optional<QString> etag) { return kelvo::api::fetchBootstrap(create(), std::move(etag)); },
      .fetchMirror = [this](QString url) { return fetchMirror(std::move(url)); },
      .mirrorUrls = std::move(deps.mirrorUrls),
      .verifier = kelvo::SignedBootstrapVerifier(std::move(deps.mirrorKeys), deps.clock),
      .mirrorHandOff = std::move(deps.mirrorHandOff),
      .clock = deps.clock,
      .preferences = deps.preferences,
  });
}

ManagedApiTransport::~ManagedApiTransport() {
  close();
  // Clients still at work keep the shared transport; nothing more goes out on its idle connections.
  dropIdleConnections();
  // The bootstrap service's fetches call back into this object: end them before its own.
  bootstrap_->lifetimeScope().end();
}

std::shared_ptr<kelvo::KelvoClient> ManagedApiTransport::create() {
  return std::make_shared<kelvo::KelvoClient>(baseUrl_, pool_, isVpnConnected_, clientEnvironment_);
}

ScopedTask<void> ManagedApiTransport::prepareBootstrap() {
  try {
    co_await bootstrap_->load();
  } catch (...) {
  }
}

ScopedTask<void> ManagedApiTransport::refreshBootstrap(bool force) {
  try {
    co_await bootstrap_->refresh(force);
  } catch (...) {
  }
}

void ManagedApiTransport::startBootstrapRefresh() {
  // Started at once, the refresh would take the connection the caller's own next request could
  // go out on (the configuration the first page waits for), and leave that request to open and
  // secure a connection of its own while nobody waits for the refresh.
  QTimer::singleShot(0, guardedSlot("bootstrap refresh", lifetime_.whileAlive([this] {
                       lifetime_.spawn(refreshBootstrap(false), "bootstrap refresh");
                     })));
}

void ManagedApiTransport::networkChanged() {
  pool_->networkChanged();
  dropIdleConnections();
  lifetime_.spawn(refreshBootstrap(false), "bootstrap refresh after a network change");
}

void ManagedApiTransport::dropIdleConnections() {
  apiAttempts_->dropIdleConnections();
  mirrorTransport_->dropIdleConnections();
}

ScopedTask<Json> ManagedApiTransport::fetchMirror(QString url) {
  const kelvo::PlainGetResult answer = co_await kelvo::plainGet(
      *mirrorTransport_, QUrl(url), kMirrorConnectTimeout, kMirrorReceiveTimeout, kMaxMirrorBodyBytes);
  const std::string_view body(answer.body.constData(), std::size_t(answer.body.size()));
  // A mirror is outside input: JSON past what the client reads from any answer stays text.
  if (kelvo::HttpPipeline::isJsonMediaType(answer.headers.value("content-type").value_or(QByteArray())) &&
      json::checkShape(body, kelvo::HttpPipeline::kAnswerShape) == json::Shape::within) {
    if (auto parsed = json::tryParse(body)) {
      co_return std::move(*parsed);
    }
  }
  co_return Json(QString::fromUtf8(answer.body).toStdString());
}

}  // namespace tovrin
