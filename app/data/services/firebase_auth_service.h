#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The identity-provider session the sign-in roads share: an anonymous uid that device logins
// carry, and the sign-out that ends a provider session.
class FirebaseAuthService {
 public:
  virtual ~FirebaseAuthService() = default;
  // The anonymous uid, created on first use; nothing when there is none. Never fails.
  virtual QCoro::Task<std::optional<QString>> getOrCreateAnonymousUid() = 0;
  // Ends the provider session; logs and absorbs its own failures.
  virtual QCoro::Task<void> signOut() = 0;
};

// A provider that has no session: no anonymous uid, nothing to sign out.
class NoFirebaseAuthService final : public FirebaseAuthService {
 public:
  QCoro::Task<std::optional<QString>> getOrCreateAnonymousUid() override { co_return std::nullopt; }
  QCoro::Task<void> signOut() override { co_return; }
};

}  // namespace tovrin
