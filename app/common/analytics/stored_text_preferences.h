#pragma once

#include "common/analytics/text_preferences.h"
#include "common/async/lifetime_scope.h"
#include "common/storage/preferences_store.h"

namespace tovrin {

// The analytics memo's text preferences, kept in the application's preferences store. Keys
// pass through unchanged. The store works synchronously, so each task is already done when
// it is returned; its failures (StorageException) reach the awaiting caller.
class StoredTextPreferences final : public TextPreferences {
 public:
  explicit StoredTextPreferences(PreferencesStore& store) : store_(store) {}

  QCoro::Task<std::optional<QString>> getString(const QString& key) override { return read(key); }
  QCoro::Task<void> setString(const QString& key, const QString& value) override { return write(key, value); }
  QCoro::Task<void> remove(const QString& key) override { return erase(key); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<std::optional<QString>> read(QString key);
  ScopedTask<void> write(QString key, QString value);
  ScopedTask<void> erase(QString key);

  PreferencesStore& store_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
