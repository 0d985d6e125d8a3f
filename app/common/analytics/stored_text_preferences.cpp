/*
 * Hands text reads, writes and removals to a synchronous store; the coroutines take their texts by
 * value, so the frames own them.
 */
#include "common/analytics/stored_text_preferences.h"

namespace tovrin {

ScopedTask<std::optional<QString>> StoredTextPreferences::read(QString key) {
  co_return store_.getString(key);
}

ScopedTask<void> StoredTextPreferences::write(QString key, QString value) {
  store_.setString(key, value);
  co_return;
}

ScopedTask<void> StoredTextPreferences::erase(QString key) {
  store_.remove(key);
  co_return;
}

}  // namespace tovrin
