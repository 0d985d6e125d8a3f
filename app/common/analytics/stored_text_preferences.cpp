#include "common/analytics/stored_text_preferences.h"

namespace tovrin {

QCoro::Task<std::optional<QString>> StoredTextPreferences::getString(const QString& key) {
  co_return store_.getString(key);
}

QCoro::Task<void> StoredTextPreferences::setString(const QString& key, const QString& value) {
  store_.setString(key, value);
  co_return;
}

QCoro::Task<void> StoredTextPreferences::remove(const QString& key) {
  store_.remove(key);
  co_return;
}

}  // namespace tovrin
