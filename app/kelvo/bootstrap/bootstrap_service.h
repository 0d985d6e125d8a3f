#pragma once

#include "common/async/broadcast.h"
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/storage/preferences_store.h"
#include "kelvo/bootstrap/bootstrap_document.h"
#include "kelvo/kelvo_operations.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin::kelvo {

// Keeps the bootstrap-supplied part of the endpoint pool up to date: loads the stored document
// once, refreshes it from GET "/bootstrap" with an ETag, and falls back to the signed mirror
// document when the API cannot be reached. Event-loop only; a load or refresh still running when
// it goes ends quietly at its next wait.
class BootstrapService {
 public:
  static constexpr std::chrono::seconds kSuccessInterval{600};
  static constexpr std::chrono::seconds kAttemptInterval{30};

  static constexpr char kDocumentKey[] = "bootstrap_document_v2";
  static constexpr char kEtagKey[] = "bootstrap_etag_v2";
  static constexpr char kMirrorVersionKey[] = "bootstrap_mirror_version_v2";

  using AliasMap = std::map<QString, QString>;
  using Fetch = std::function<QCoro::Task<api::BootstrapFetchResult>(std::optional<QString> etag)>;
  // The mirror's answer: parsed JSON for a JSON body, a JSON text for any other body.
  using MirrorFetch = std::function<QCoro::Task<Json>(QString url)>;
  using MirrorHandOff = std::function<QCoro::Task<void>(SignedBootstrap document)>;

  struct Dependencies {
    std::shared_ptr<ApiEndpointPool> pool;
    Fetch fetch;
    MirrorFetch fetchMirror;
    std::vector<QString> mirrorUrls;
    SignedBootstrapVerifier verifier;
    MirrorHandOff mirrorHandOff;  // may be empty
    const Clock& clock;
    PreferencesStore& preferences;
  };

  explicit BootstrapService(Dependencies deps);

  // The one load of the stored document; every caller awaits the same one.
  Future<void> load();
  // True when a new document was applied. Single flight; unforced calls are gated by the last
  // success (600 s) and the last attempt (30 s). Never fails.
  Future<bool> refresh(bool force);

  const AliasMap& aliases() const { return aliases_; }
  // Told the alias map each time a document is applied.
  Subscription listenAliases(std::function<void(const AliasMap&)> listener) {
    return aliasChanges_.listen(std::move(listener));
  }
  const std::optional<BootstrapDocument>& current() const { return current_; }
  const std::optional<QString>& etag() const { return etag_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<void> loadNow();
  ScopedTask<bool> runRefresh();
  ScopedTask<bool> mirrorFallback();
  bool withinGate(const std::optional<Instant>& last, std::chrono::seconds interval) const;
  void apply(BootstrapDocument document);
  void remember(const Json& data, const std::optional<QString>& etag);

  Dependencies deps_;
  AliasMap aliases_;
  Broadcast<AliasMap> aliasChanges_;
  std::optional<BootstrapDocument> current_;
  std::optional<QString> etag_;
  std::optional<Future<void>> load_;
  std::optional<Future<bool>> inFlight_;
  std::optional<Instant> lastSuccess_;
  std::optional<Instant> lastAttempt_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
