/*
 * Takes a referral code from local storage, or from a fingerprint match, to the service and
 * follows up on the answer. applyPendingOrMatched() guards against a second run, and applyOnce()
 * does the work: it checks the token, finds a code, applies it, and then either clears or keeps
 * it. Error codes sorted by the three predicates decide whether the code is dropped and whether
 * the caller hears of the failure. After a success the new access is fetched and emitted.
 */
#include "data/services/referral_activation_service.h"

#include <QSet>

#include <exception>

#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/subscription_repository.h"
#include "data/repository/token_storage.h"
#include "data/services/access_update_service.h"
#include "data/services/pending_referral_code_storage.h"
#include "widgets/clipboard.h"

namespace tovrin {

namespace {

constexpr int kFirstServerErrorStatus = 500;

// Codes are compared trimmed and in upper case, so " promo_expired" matches too.
QString normalizedCode(const MobileApiException& error) { return text::trim(error.code()).toUpper(); }

bool codeIn(const MobileApiException& error, std::initializer_list<const char*> codes) {
  const QString code = normalizedCode(error);
  for (const char* c : codes) {
    if (code == QLatin1String(c)) return true;
  }
  return false;
}

}  // namespace

bool isTerminalReferralError(const MobileApiException& error) {
  return codeIn(error, {"REFERRAL_NOT_FOUND", "REFERRAL_OWN_CODE", "REFERRAL_ALREADY_USED", "REFERRAL_LIMIT_REACHED",
                        "PROMO_ALREADY_USED", "PROMO_EXPIRED", "PROMO_TYPE_PLACEHOLDER", "PROMO_NOT_FOUND",
                        "PROMO_EXHAUSTED"});
}

// These codes are all in the terminal list as well, so applyOnce() clears the stored code before
// it returns none.
bool isAlreadyAppliedReferralError(const MobileApiException& error) {
  return codeIn(error, {"REFERRAL_ALREADY_USED", "REFERRAL_OWN_CODE", "PROMO_ALREADY_USED"});
}

// A status, when there is one, decides alone: 503 is transient whatever the code says, while 404
// with the code "TIMEOUT" is not. The codes count only for errors without a status.
bool isTransientReferralError(const MobileApiException& error) {
  if (error.statusCode()) return *error.statusCode() >= kFirstServerErrorStatus;
  return codeIn(error, {"INTERNAL_SERVER_ERROR", "TIMEOUT", "NETWORK_TIMEOUT", "CONNECT_TIMEOUT", "SEND_TIMEOUT",
                        "RECEIVE_TIMEOUT", "NETWORK_ERROR", "CONNECTION_ERROR", "NO_INTERNET", "SOCKET_EXCEPTION"});
}

ScopedTask<std::optional<QString>> ReferralActivationService::prefetchPendingCode() {
  if (auto stored = deps_.pending.read()) co_return stored;
  const auto matched = co_await deps_.referrals.matchFingerprint();
  const QString code = matched ? text::trim(*matched) : QString();
  // A matched code is handed out only once it is stored; if the write fails, the caller gets none.
  if (code.isEmpty() || !deps_.pending.write(code)) co_return std::nullopt;
  co_return code;
}

ScopedTask<std::optional<ReferralApplyResult>> ReferralActivationService::applyPendingOrMatched() {
  if (running_) co_return std::nullopt;
  running_ = true;
  // The error is held back so that the flag is reset on both paths before the caller sees it.
  std::exception_ptr error;
  std::optional<ReferralApplyResult> result;
  try {
    result = co_await applyOnce();
  } catch (...) {
    error = std::current_exception();
  }
  running_ = false;
  if (error) std::rethrow_exception(error);
  co_return result;
}

ScopedTask<std::optional<ReferralApplyResult>> ReferralActivationService::applyOnce() {
  const auto token = co_await deps_.storage.readToken();
  // Without a session nothing is matched or sent, and a stored code stays for later.
  if (!token || token->isEmpty()) co_return std::nullopt;

  std::optional<QString> code = deps_.pending.read();
  if (!code) {
    try {
      code = co_await prefetchPendingCode();
    } catch (const std::exception&) {
      AppLogger::info("Referral match failed; nothing to apply");
      code.reset();
    }
  }
  if (!code) co_return std::nullopt;

  std::exception_ptr failure;
  std::optional<ReferralApplyResult> applied;
  try {
    applied = co_await deps_.referrals.applyReferral(*code);
  } catch (const MobileApiException& e) {
    failure = std::current_exception();
    // The service's answer is what the caller hears, whatever the disk does with the code.
    if (isTerminalReferralError(e)) (void)deps_.pending.clear();
    // Comes after the clearing above: REFERRAL_ALREADY_USED drops the code and returns none,
    // REFERRAL_NOT_FOUND drops it and is rethrown below, and a 503 without a terminal code keeps
    // it and returns none.
    if (isAlreadyAppliedReferralError(e) || isTransientReferralError(e)) {
      AppLogger::info("Pending referral code not applied", {{"error_code", e.code().toStdString()}});
      co_return std::nullopt;
    }
  }
  if (failure) std::rethrow_exception(failure);

  // Applied on the service: from here on nothing turns it into a failure.
  (void)deps_.pending.clear();
  co_await refreshAndBroadcast();
  co_return applied;
}

// A failed refresh is only logged and nothing is emitted, so the applied result still reaches the
// caller.
ScopedTask<void> ReferralActivationService::refreshAndBroadcast() {
  try {
    const MobileAccess access = co_await deps_.access.refreshAccess();
    deps_.updates.emitAccess(access);
  } catch (const std::exception&) {
    AppLogger::info("Access refresh after a referral failed");
  }
}

ReferralShareResult shareReferralLink(const QString& link, AppHaptics& haptics) {
  copyToClipboard(link, haptics);
  return ReferralShareResult::copied;
}

}  // namespace tovrin
