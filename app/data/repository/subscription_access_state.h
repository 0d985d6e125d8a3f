#pragma once

namespace tovrin {

class PreferencesStore;

// Whether this device has seen an active access record: one flag in the preferences,
// "has_seen_active_subscription", absent reading as false.
class SubscriptionAccessState {
 public:
  static constexpr char kKey[] = "has_seen_active_subscription";

  // `preferences` must outlive this object.
  explicit SubscriptionAccessState(PreferencesStore& preferences) : preferences_(preferences) {}

  bool hasSeenActiveSubscription() const;
  // Best effort: a memory for later starts, written on the way to somewhere else (home, the
  // access check); a disk that refuses it is logged and never stops that way.
  void markActiveSubscriptionSeen() noexcept;
  void clear();

 private:
  PreferencesStore& preferences_;
};

}  // namespace tovrin
