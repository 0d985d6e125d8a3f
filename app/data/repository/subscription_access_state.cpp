/*
 * Keeps one flag in the preferences store. Clearing removes the key instead of writing false, and
 * the reader sees no difference between the two.
 */
#include "data/repository/subscription_access_state.h"

#include "common/storage/preferences_store.h"

namespace tovrin {

bool SubscriptionAccessState::hasSeenActiveSubscription() const {
  return preferences_.getBool(QString::fromLatin1(kKey)).value_or(false);
}

void SubscriptionAccessState::markActiveSubscriptionSeen() noexcept {
  (void)preferences_.trySet(QString::fromLatin1(kKey), Json(true), "active subscription seen");
}

void SubscriptionAccessState::clear() { preferences_.remove(QString::fromLatin1(kKey)); }

}  // namespace tovrin
