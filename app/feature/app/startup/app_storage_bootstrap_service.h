#pragma once

#include "common/async/lifetime_scope.h"
#include "common/storage/preferences_store.h"
#include "data/repository/token_storage.h"
#include "common/time/clock.h"

#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

namespace tovrin {

// What the first-run decision needs of the session's credential storage.
class StartupCredentialStore {
 public:
  virtual ~StartupCredentialStore() = default;
  // Clears the whole credential store; the preferences are the caller's to clear.
  virtual QCoro::Task<void> deleteCredentialStore() = 0;
  // Whether anything of an earlier sign-in is stored.
  virtual QCoro::Task<bool> hasDeviceIdentityMigrationContext() = 0;
};

// The session's token storage as the bootstrap uses it.
class TokenStorageStartupCredentials final : public StartupCredentialStore {
 public:
  explicit TokenStorageStartupCredentials(TokenStorage& storage) : storage_(storage) {}
  QCoro::Task<void> deleteCredentialStore() override { return storage_.deleteCredentialStore(); }
  QCoro::Task<bool> hasDeviceIdentityMigrationContext() override {
    return storage_.hasDeviceIdentityMigrationContext();
  }

 private:
  TokenStorage& storage_;
};

// Wipes the stores of a machine that never ran this build (left-overs of an uninstalled copy),
// once: afterwards the version key says the decision was taken.
class AppStorageBootstrapService {
 public:
  static constexpr std::int64_t kCurrentVersion = 2;
  static constexpr std::chrono::milliseconds kSecureStorageWipeTimeout{200};
  static constexpr std::chrono::milliseconds kSecureStorageContextCheckTimeout{200};
  static constexpr char kVersionKey[] = "storage_bootstrap_version";
  static constexpr char kInitializedKey[] = "secure_storage_initialized_v1";

  AppStorageBootstrapService(StartupCredentialStore& credentials, std::function<PreferencesStore&()> loadPreferences,
                             std::function<QString()> databaseFile, Timers& timers)
      : credentials_(credentials),
        loadPreferences_(std::move(loadPreferences)),
        databaseFile_(std::move(databaseFile)),
        timers_(timers) {}

  // Fails only when a file cannot be deleted or the preferences cannot be cleared or written.
  ScopedTask<void> bootstrap();

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<bool> looksLikeExistingInstallation(PreferencesStore& preferences);
  // The wipe less the preferences, which the marks' write clears.
  ScopedTask<void> wipeCredentialsAndDatabase();
  ScopedTask<void> deleteCredentialStoreSafely();
  void deleteDatabaseFiles();

  StartupCredentialStore& credentials_;
  std::function<PreferencesStore&()> loadPreferences_;
  std::function<QString()> databaseFile_;
  Timers& timers_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
