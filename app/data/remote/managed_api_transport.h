#pragma once

#include "common/async/lifetime_scope.h"
#include "common/storage/preferences_store.h"
#include "kelvo/bootstrap/bootstrap_service.h"
#include "kelvo/compiled_endpoints.h"
#include "kelvo/kelvo_client.h"
#include "kelvo/transport/attempt_transport.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// Where the production API is wired together: the process's endpoint pool, API clients bound to
// it, and the bootstrap service that extends it. One per process, owned by the composition root.
class ManagedApiTransport {
 public:
  static constexpr std::chrono::milliseconds kMirrorConnectTimeout{5000};
  static constexpr std::chrono::milliseconds kMirrorReceiveTimeout{8000};
  // The signed document is far smaller; a larger answer is not read to its end.
  static constexpr qsizetype kMaxMirrorBodyBytes = 1024 * 1024;

  struct Dependencies {
    QString baseUrl;
    std::shared_ptr<kelvo::ApiEndpointPool> pool;
    std::function<bool()> isVpnConnected;
    PreferencesStore& preferences;
    const Clock& clock;
    std::vector<QString> mirrorUrls;
    kelvo::SignedBootstrapVerifier::KeyMap mirrorKeys;
    // Hands each accepted mirror document's extras to the mirror catalog; may be empty.
    kelvo::BootstrapService::MirrorHandOff mirrorHandOff;
    kelvo::KelvoClientEnvironment clientEnvironment;
    // The plain client of the mirror fetch; empty: a Qt transport of its own.
    std::shared_ptr<kelvo::AttemptTransport> mirrorTransport;
  };

  // The program's configuration over `endpoints`, with the compiled mirror signing keys.
  // Every client it makes reports its requests to `diagnostics`.
  static Dependencies program(kelvo::ApiEndpoints endpoints, std::shared_ptr<DiagnosticSinkSlot> diagnostics,
                              PreferencesStore& preferences, const Clock& clock,
                                 std::function<bool()> isVpnConnected,
                                 kelvo::BootstrapService::MirrorHandOff mirrorHandOff);

  explicit ManagedApiTransport(Dependencies deps);
  ~ManagedApiTransport();
  ManagedApiTransport(const ManagedApiTransport&) = delete;
  ManagedApiTransport& operator=(const ManagedApiTransport&) = delete;

  // A new client on the shared pool and the shared connections.
  std::shared_ptr<kelvo::KelvoClient> create();
  // Preferred endpoint first, then bootstrap-supplied, then compiled.
  std::vector<QString> apiBases() const { return pool_->ordered(); }
  const std::shared_ptr<kelvo::ApiEndpointPool>& pool() const { return pool_; }

  kelvo::BootstrapService& bootstrap() { return *bootstrap_; }
  // Both swallow every error.
  ScopedTask<void> prepareBootstrap();
  ScopedTask<void> refreshBootstrap(bool force = false);
  // Starts an unforced refresh without waiting for it, on the next turn of the event loop: the
  // requests the caller makes in this turn go out first, on a connection left open.
  void startBootstrapRefresh();
  // Forgets the preferred endpoint and the open connections, and starts an unforced refresh
  // without waiting for it.
  void networkChanged();
  // Closes the connections kept for a next request (the route to the service changed: a tunnel
  // came or went); a later request opens its own.
  void dropIdleConnections();

  // The body of a plain GET: parsed JSON for a JSON media type, else the text as a JSON string.
  ScopedTask<Json> fetchMirror(QString url);

  LifetimeScope& lifetimeScope() { return lifetime_; }

  // The program's services are going: every client made here sends nothing more.
  void close() { closed_.cancel(); }

 private:
  QString baseUrl_;
  std::shared_ptr<kelvo::ApiEndpointPool> pool_;
  std::function<bool()> isVpnConnected_;
  kelvo::KelvoClientEnvironment clientEnvironment_;
  // Shared by every client made here.
  std::shared_ptr<kelvo::AttemptTransport> apiAttempts_;
  std::shared_ptr<kelvo::AttemptTransport> mirrorTransport_;
  std::unique_ptr<kelvo::BootstrapService> bootstrap_;
  CancellationSource closed_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
