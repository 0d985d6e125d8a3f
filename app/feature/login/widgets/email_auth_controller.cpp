/*
 * Runs e-mail sign-in as coroutines over one shared state: an address yields a challenge, the
 * challenge and a code yield a session, and a name step follows when the answer asks for one. A
 * request trims and checks its input, raises `busy`, awaits the repository and then lowers `busy`,
 * with an error text if the call threw. While `busy` is up, further requests return at once, so
 * two never overlap. State changes pass through `update`, and `finished` tells the view when to
 * close.
 */
#include "feature/login/widgets/email_auth_controller.h"

#include <QPointer>

#include "common/l10n/localized_texts.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "feature/login/widgets/email_auth_texts.h"

namespace tovrin {
namespace {

// The check goes on when the sheet closes: its outcome reaches the opener through `accepted`
// whether or not the sheet is still there to take the result.
QCoro::Task<EmailAuthVerificationResult> verifyTellingTheOpener(AuthRepository& auth, QString challengeId,
                                                                QString code, Completer<bool> accepted) {
  std::optional<EmailAuthVerificationResult> result;
  std::exception_ptr failure;
  try {
    // The failure is held rather than left to escape, so `accepted` is completed on both paths
    // before the caller sees the outcome.
    result = co_await auth.verifyEmailCode(std::move(challengeId), std::move(code));
  } catch (...) {
    failure = std::current_exception();
  }
  accepted.complete(!failure);
  if (failure) std::rethrow_exception(failure);
  // Reached only without a failure, so `result` holds a value here.
  co_return std::move(*result);
}

}  // namespace

EmailAuthController::EmailAuthController(bool russian, AuthRepository& auth, Timers& timers,
                                         std::function<void()> onAuthenticated, EmailVerificationWatch onVerifying,
                                         QObject* parent)
    : BaseStateController<EmailAuthState>(EmailAuthState{}, parent),
      russian_(russian),
      auth_(auth),
      timers_(timers),
      onAuthenticated_(std::move(onAuthenticated)),
      onVerifying_(std::move(onVerifying)) {}

// Ending the lifetime first keeps the tick callback, which uses `this`, from running during
// teardown; the timer is stopped after that.
EmailAuthController::~EmailAuthController() {
  lifetime_.end();
  resendTimer_.cancel();
}

// Applies the change to a copy and publishes it only if something differs, so a change that alters
// nothing causes no `setState`.
void EmailAuthController::update(const std::function<void(EmailAuthState&)>& change) {
  EmailAuthState next = state();
  change(next);
  if (next == state()) return;
  setState(std::move(next));
}

bool EmailAuthController::looksLikeEmail(const QString& address) {
  const QString trimmed = address.trimmed();
  const qsizetype at = trimmed.indexOf(u'@');
  if (at <= 0 || at >= trimmed.size() - 3) return false;
  return trimmed.indexOf(u'.', at + 2) >= 0;
}

void EmailAuthController::clearError() {
  if (state().error) update([](EmailAuthState& s) { s.error.reset(); });
}

// Counts down from the value already in the state, so that must be set first. From 2, the first
// tick gives 1 and the second stops the timer and gives 0; a start value of zero or less runs no
// timer and leaves resending open at once.
void EmailAuthController::startResendTimer() {
  resendTimer_.cancel();
  if (state().resendCountdown <= 0) return;
  resendTimer_ = timers_.startPeriodic(kResendTick, lifetime_.whileAlive([this] {
    if (state().resendCountdown > 1) {
      update([](EmailAuthState& s) { --s.resendCountdown; });
    } else {
      resendTimer_.cancel();
      update([](EmailAuthState& s) { s.resendCountdown = 0; });
    }
  }));
}

// Also called with a null failure after a successful request; then it only lowers `busy`. Error
// and `busy` change together, so a listener doesn't see the request ended without its error.
void EmailAuthController::settle(const std::exception_ptr& failure, const QString& fallback) {
  const QString text = localizeFailure(russian_, failure, fallback);
  update([&](EmailAuthState& s) {
    if (failure) s.error = text;
    s.busy = false;
  });
}

ScopedTask<void> EmailAuthController::requestCode(QString address) {
  if (state().busy) co_return;
  const auto& t = emailAuthTexts(russian_);
  const QString trimmed = address.trimmed();
  if (!looksLikeEmail(trimmed)) {
    update([&](EmailAuthState& s) { s.error = t.invalidEmail; });
    co_return;
  }
  std::exception_ptr failure;
  update([](EmailAuthState& s) {
    s.busy = true;
    s.error.reset();
  });
  try {
    const EmailAuthChallenge challenge = co_await auth_.requestEmailCode(trimmed);
    // `busy` stays up through this change and is lowered by `settle` below, so the code step first
    // appears with a request still marked as running.
    update([&](EmailAuthState& s) {
      s.step = EmailAuthStep::code;
      s.challenge = challenge;
      s.sentTo = trimmed;
      s.resendCountdown = challenge.resendAfterSeconds;
      ++s.codeResets;
    });
    startResendTimer();
  } catch (...) {
    failure = std::current_exception();
  }
  settle(failure, t.sendFailed);
}

ScopedTask<void> EmailAuthController::resendCode(QString address) {
  // Refused until the countdown reaches zero, whatever state the view's button is in.
  if (state().resendCountdown > 0 || state().busy) co_return;
  co_await requestCode(std::move(address));
}

// Drops the challenge, so `verifyCode` rejects codes until a new one is requested.
void EmailAuthController::editEmail() {
  resendTimer_.cancel();
  update([](EmailAuthState& s) {
    s.step = EmailAuthStep::email;
    s.challenge.reset();
    s.error.reset();
    s.resendCountdown = 0;
    ++s.codeResets;
  });
}

ScopedTask<void> EmailAuthController::verifyCode(QString code) {
  if (state().busy) co_return;
  const auto& t = emailAuthTexts(russian_);
  const QString trimmed = code.trimmed();
  if (!state().challenge || trimmed.size() != kCodeLength) {
    update([&](EmailAuthState& s) { s.error = t.invalidCode; });
    co_return;
  }
  std::exception_ptr failure;
  // Copied before the await, since the challenge in the state can be reset or replaced while the
  // coroutine is suspended.
  const QString challengeId = state().challenge->challengeId;
  update([](EmailAuthState& s) {
    s.busy = true;
    s.error.reset();
  });
  Completer<bool> accepted;
  // Handed over before the request starts, so the opener holds the future even if the sheet closes
  // during the check.
  if (onVerifying_) onVerifying_(accepted.future());
  try {
    const EmailAuthVerificationResult result = co_await verifyTellingTheOpener(auth_, challengeId, trimmed, accepted);
    resendTimer_.cancel();
    // Runs before the name step: the code is accepted by now, and leaving the name unanswered
    // doesn't undo the sign-in.
    if (onAuthenticated_) onAuthenticated_();
    if (result.displayNamePromptRequired) {
      const QString offered = result.displayName.value_or(QString()).trimmed();
      // Without a name from the service, the part of the address before the @ is suggested.
      // `serviceName` then stays empty, which makes `completeName` send the suggestion even if it
      // is confirmed unchanged.
      const QString suggested = offered.isEmpty() ? state().sentTo.section(u'@', 0, 0) : offered;
      update([&](EmailAuthState& s) {
        s.step = EmailAuthStep::name;
        s.suggestedName = suggested;
        s.serviceName = offered;
        s.busy = false;
      });
    } else {
      update([](EmailAuthState& s) { s.busy = false; });
      emit finished(true);
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  accepted.complete(false);
  settle(failure, t.verifyFailed);
}

// An empty name finishes the sign-in without a request, as does the service's own name unchanged;
// a failed save keeps the user on the name step with an error.
ScopedTask<void> EmailAuthController::completeName(QString name) {
  if (state().busy) co_return;
  const auto& t = emailAuthTexts(russian_);
  const QString trimmed = name.trimmed();
  // A name taken from the address is only a suggestion: confirming it sends it, or the account
  // would stay without a name.
  if (trimmed.isEmpty() || (!state().serviceName.isEmpty() && trimmed == state().serviceName)) {
    emit finished(true);
    co_return;
  }
  std::exception_ptr failure;
  update([](EmailAuthState& s) {
    s.busy = true;
    s.error.reset();
  });
  try {
    co_await auth_.updateDisplayName(trimmed);
    update([](EmailAuthState& s) { s.busy = false; });
    emit finished(true);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  settle(failure, t.nameFailed);
}

}  // namespace tovrin
