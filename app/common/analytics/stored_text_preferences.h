#pragma once

#include "common/analytics/text_preferences.h"
#include "common/storage/preferences_store.h"

namespace tovrin {

// The analytics memo's text preferences, kept in the application's preferences store. Keys
// pass through unchanged. The store works synchronously, so each task is already done when
// it is returned; its failures (StorageException) reach the awaiting caller.
class StoredTextPreferences final : public TextPreferences {
 public:
  explicit StoredTextPreferences(PreferencesStore& store) : store_(store) {}

  QCoro::Task<std::optional<QString>> getString(const QString& key) override;
  QCoro::Task<void> setString(const QString& key, const QString& value) override;
  QCoro::Task<void> remove(const QString& key) override;

 private:
  PreferencesStore& store_;
};

}  // namespace tovrin
