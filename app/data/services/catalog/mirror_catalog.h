#pragma once

#include "common/async/lifetime_scope.h"
#include "common/async/broadcast.h"
#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage.h"
#include "common/time/clock.h"
#include "kelvo/bootstrap/bootstrap_service.h"
#include "kelvo/models/server_models.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tovrin {

// What the signed mirror document carries besides endpoints (issue time, remote configuration
// per platform, server list with encrypted credentials), the keys that open those credentials,
// and the time of the last catalog sync from the API. One per process, owned by the root.
//
// The extras steer where stored credentials are sent (a mirror server falls back to the login of
// the stored server with the same id), so they live in the encrypted store beside the keys: the
// plain preferences file, which any process of the user can edit, never decides them.
class MirrorCatalog {
 public:
  static constexpr char kExtrasKey[] = "bootstrap_mirror_extras_v1";
  static constexpr char kKeysKey[] = "mirror_credential_keys_v1";
  static constexpr char kApiSyncedAtKey[] = "managed_servers_api_synced_at_v1";
  static constexpr char kDefaultScope[] = "paid";

  using Login = kelvo::MirrorCredentials::Login;
  // The stored login of a remote id, when there is one.
  using CredentialLookup = std::function<std::optional<Login>(const QString& remoteId)>;

  struct MirrorConfig {
    Json config;
    Instant issuedAt;
  };

  MirrorCatalog(PreferencesStore& preferences, SecureStorage& secureStorage);

  // Stores the extras of an accepted mirror document and publishes its version; never fails.
  ScopedTask<void> remember(Json config, Instant issuedAt, Json servers, std::int64_t version);
  // The bootstrap service's hand-off: the document's extras, issued now when it carries no time.
  kelvo::BootstrapService::MirrorHandOff handOff(const Clock& clock);

  // The mirror's servers with opened (or looked-up) credentials, or nothing when none is usable.
  ScopedTask<std::optional<std::vector<kelvo::ManagedServer>>> servers(CredentialLookup lookup);
  // Scope name → key; empty when none are stored or on any failure.
  ScopedTask<std::map<QString, QString>> keys();
  // Fails on an "issued_at" that is not text.
  ScopedTask<std::optional<Instant>> issuedAt();
  std::optional<Instant> lastApiSync() const;
  ScopedTask<std::optional<Json>> extras();

  void noteApiSync(Instant at);
  ScopedTask<void> rememberKeys(std::map<QString, QString> keys);
  // The platform's section (else "android"'s) of the stored configuration with its issue time.
  ScopedTask<std::optional<MirrorConfig>> config(std::optional<QString> platform);

  std::int64_t revision() const { return revision_; }
  Subscription listenRevision(std::function<void(const std::int64_t&)> listener) {
    return revisionChanges_.listen(std::move(listener));
  }

 private:
  PreferencesStore& preferences_;
  SecureStorage& secureStorage_;
  std::int64_t revision_ = 0;
  Broadcast<std::int64_t> revisionChanges_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
