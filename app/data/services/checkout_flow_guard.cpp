/*
 * Tracks checkout tokens in three sets so that verification and success handling each start once
 * at a time per token.
 */
#include "data/services/checkout_flow_guard.h"

namespace tovrin {

bool CheckoutFlowGuard::isKnown(const QString& token) const {
  return verifying_.contains(token) || successHandling_.contains(token) || completed_.contains(token);
}

bool CheckoutFlowGuard::tryStartVerification(const QString& token) {
  if (isKnown(token)) return false;
  verifying_.insert(token);
  return true;
}

void CheckoutFlowGuard::finishVerification(const QString& token) { verifying_.remove(token); }

bool CheckoutFlowGuard::tryStartSuccessHandling(const QString& token) {
  if (completed_.contains(token) || successHandling_.contains(token)) return false;
  successHandling_.insert(token);
  return true;
}

void CheckoutFlowGuard::finishSuccessHandling(const QString& token) { successHandling_.remove(token); }

// Nothing takes a token out of completed_, so it stays known for the guard's lifetime, while the
// two finish calls free a token for another try.
void CheckoutFlowGuard::markCompleted(const QString& token) {
  completed_.insert(token);
  verifying_.remove(token);
  successHandling_.remove(token);
}

}  // namespace tovrin
