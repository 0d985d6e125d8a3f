#include "feature/app/startup/app_storage_bootstrap_service.h"

#include "common/async/task.h"
#include "common/logging/app_logger.h"

#include <QFile>

namespace tovrin {

ScopedTask<void> AppStorageBootstrapService::bootstrap() {
  PreferencesStore& preferences = loadPreferences_();
  const std::optional<std::int64_t> version = preferences.getInt(QString::fromLatin1(kVersionKey));
  if (version == kCurrentVersion) co_return;
  bool wipe = false;
  if (!version) {
    const bool existing = co_await looksLikeExistingInstallation(preferences);
    wipe = !existing;
  }
  if (wipe) co_await wipeCredentialsAndDatabase();
  // The marks go with the cleared preferences in one write, the last step: a wipe that failed
  // before it leaves the version absent, and the next start decides again.
  const std::vector<std::pair<QString, Json>> marks = {{QString::fromLatin1(kVersionKey), Json(kCurrentVersion)},
                                                       {QString::fromLatin1(kInitializedKey), Json(true)}};
  if (wipe) {
    preferences.replaceAll(marks);
  } else {
    preferences.update(marks, {});
  }
}

ScopedTask<bool> AppStorageBootstrapService::looksLikeExistingInstallation(PreferencesStore& preferences) {
  // A preferences file that is there but could not be used belongs to an installation: an
  // empty store in memory must not make its credentials and database look like nobody's.
  if (preferences.memoryOnly()) co_return true;
  if (preferences.getBool(QString::fromLatin1(kInitializedKey)).value_or(false)) co_return true;
  for (const QString& key : preferences.keys()) {
    if (key != QLatin1String(kVersionKey) && key != QLatin1String(kInitializedKey)) co_return true;
  }
  if (QFile::exists(databaseFile_())) co_return true;
  bool hasContext = false;
  bool timedOut = false;
  try {
    hasContext = co_await withTimeout(credentials_.hasDeviceIdentityMigrationContext(),
                                      kSecureStorageContextCheckTimeout, timers_);
  } catch (const TimeoutException&) {
    timedOut = true;
  } catch (...) {
    // An unreadable store holds nothing worth keeping.
    hasContext = false;
  }
  if (timedOut) {
    AppLogger::warning("Secure storage context check timed out during startup bootstrap; treating install as existing",
                       {{"timeout_ms", kSecureStorageContextCheckTimeout.count()}});
    co_return true;
  }
  co_return hasContext;
}

ScopedTask<void> AppStorageBootstrapService::wipeCredentialsAndDatabase() {
  co_await deleteCredentialStoreSafely();
  deleteDatabaseFiles();
}

ScopedTask<void> AppStorageBootstrapService::deleteCredentialStoreSafely() {
  try {
    co_await withTimeout(credentials_.deleteCredentialStore(), kSecureStorageWipeTimeout, timers_);
  } catch (const TimeoutException&) {
    AppLogger::warning("Secure storage wipe timed out during startup bootstrap; continuing startup",
                       {{"timeout_ms", kSecureStorageWipeTimeout.count()}});
  } catch (...) {
    AppLogger::warning("Secure storage wipe failed during startup bootstrap; continuing startup",
                       {{"error", describeException(std::current_exception())}});
  }
}

void AppStorageBootstrapService::deleteDatabaseFiles() {
  const QString file = databaseFile_();
  for (const QString& path : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm"),
                              file + QStringLiteral("-journal")}) {
    if (QFile::exists(path) && !QFile::remove(path)) {
      throw std::runtime_error("Cannot delete a store file during the first-run wipe");
    }
  }
}

}  // namespace tovrin
