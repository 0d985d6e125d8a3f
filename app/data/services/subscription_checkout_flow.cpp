/*
 * Polls a checkout until its payment is decided, and in a separate call polls access and payment
 * history until the purchase shows, then reports it, syncs the servers and opens the success page.
 * The guard is claimed before that second call does its work and told the outcome on every way out
 * of it. The screen can go away during any wait, so isMounted is asked again after waits and
 * before the screen is used.
 */
#include "data/services/subscription_checkout_flow.h"

#include <exception>
#include <memory>

#include "common/analytics/app_metrica_service.h"
#include "common/async/errors.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "common/time/clock.h"
#include "data/repository/auth_repository.h"
#include "data/repository/billing_repository.h"
#include "data/repository/managed_server_repository.h"
#include "data/services/checkout_flow_guard.h"

namespace tovrin {

namespace {

const QString kPaid = QStringLiteral("paid");
const QString kFailed = QStringLiteral("failed");
const QString kCanceled = QStringLiteral("canceled");

std::optional<QString> trimmedId(const std::optional<QString>& id) { return text::trimmedOrNone(id); }

}  // namespace

CheckoutConfirmationTexts CheckoutConfirmationTexts::forLanguage(bool russian) {
  if (russian) {
    return {QStringLiteral("Проверяем оплату…"),
            QStringLiteral("Подтверждаем платёж у провайдера. Обычно это занимает несколько секунд."),
            QStringLiteral("Отмена"),
            QStringLiteral("Оплата обрабатывается. Проверьте историю платежей через несколько минут.")};
  }
  return {QStringLiteral("Verifying payment…"),
          QStringLiteral("We're confirming your payment with the provider. This usually takes a few seconds."),
          QStringLiteral("Cancel"),
          QStringLiteral("Payment is being processed. Check your subscription history in a few minutes.")};
}

ScopedTask<bool> SubscriptionCheckoutFlow::waitForPaymentConfirmation(QString checkoutToken, CheckoutConfirmationUi& ui,
                                                                       IsMounted isMounted) {
  // The deadline is tested before the sleep, so a turn that starts at 89 s still sends its request
  // at about 92 s.
  const Instant deadline = deps_.clock.now() + kPaymentWait;
  // Shared with the dialog's callback, which may be held longer than this coroutine runs.
  auto cancelled = std::make_shared<bool>(false);
  ui.showVerifyingDialog([cancelled] { *cancelled = true; });
  bool result = false;
  while (true) {
    if (deps_.clock.now() >= deadline || *cancelled) break;
    co_await deps_.timers.sleep(kPaymentPollInterval);
    // Both can change during the sleep; asking here saves a request whose answer nobody waits for.
    if (!isMounted() || *cancelled) break;
    QString status;
    try {
      status = co_await deps_.billing.getCheckoutStatus(checkoutToken);
    } catch (const CancelledException&) {
      // Caught ahead of the general handler so that cancellation reaches the caller and is not
      // taken for a failed request.
      throw;
    } catch (const std::exception& e) {
      AppLogger::warning("Checkout status request failed", {{"error_type", typeid(e).name()}});
      // One failed request ends the wait as not paid, unlike the access wait below, which tries
      // again.
      break;
    }
    if (status == kPaid) {
      result = true;
      break;
    }
    // Any other status counts as undecided and leads to another turn.
    if (status == kFailed || status == kCanceled) break;
  }
  if (isMounted()) ui.closeVerifyingDialog();
  co_return result;
}

// Without an expected id the first payment in the list is taken. With one, only an exact match
// counts: looking for "p2" in a list of just "p1" gives none, never "p1".
std::optional<MobileSubscriptionPayment> SubscriptionCheckoutFlow::resolveConfirmedPayment(
    const std::vector<MobileSubscriptionPayment>& payments, const std::optional<QString>& expectedPaymentId) {
  if (payments.empty()) return std::nullopt;
  const auto expected = trimmedId(expectedPaymentId);
  if (!expected) return payments.front();
  for (const auto& payment : payments) {
    if (payment.paymentId == *expected) return payment;
  }
  return std::nullopt;
}

// Without an expected id, active access or an active subscription is enough. With one, that very
// payment must be listed as successful and the access must be active and come from a paid source.
// So a user who already had access and buys again as "p2" is not confirmed while the history shows
// only "p1".
bool SubscriptionCheckoutFlow::isConfirmedActivation(const MobileAccess& access,
                                                     const std::optional<MobileSubscriptionPayment>& payment,
                                                     const std::optional<MobilePaidSubscription>& current,
                                                     const std::optional<QString>& expectedPaymentId, Instant now) {
  const auto expected = trimmedId(expectedPaymentId);
  if (!expected) return access.isActive(now) || (current && current->isActive());
  return payment && payment->paymentId == *expected && payment->isSuccessful() && access.isActive(now) &&
         access.isPaidSource();
}

// A current subscription is enough by itself; otherwise a successful payment and a paid source are
// both needed. The prompt is for anonymous accounts only, and " Anonymous " matches too.
bool SubscriptionCheckoutFlow::shouldShowGuestLinkPrompt(const MobileAccess& access, const QString& authProvider,
                                                         const std::optional<MobileSubscriptionPayment>& payment,
                                                         const std::optional<MobilePaidSubscription>& current) {
  bool base = false;
  if (current) {
    base = true;
  } else if (payment) {
    base = payment->isSuccessful() && access.isPaidSource();
  }
  return base && text::trim(authProvider).toLower() == QLatin1String("anonymous");
}

namespace {

// A step after the payment is confirmed: its failure is logged and caught up by the next refresh;
// the user, who has paid, still reaches the success page.
template <class Step>
QCoro::Task<void> bestEffort(const char* what, Step step) {
  // The step lives in this coroutine's frame until it ends. What it captures by reference belongs
  // to the caller, which therefore has to await this task at once.
  bool failed = false;
  try {
    co_await step();
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) AppLogger::warning("Step after a confirmed payment failed", {{"step", what}});
}

}  // namespace

ScopedTask<ConfirmedAccess> SubscriptionCheckoutFlow::waitForConfirmedAccess(std::optional<QString> expectedPaymentId,
                                                                             IsMounted isMounted,
                                                                             AccessLoader loadAccess) {
  const Instant deadline = deps_.clock.now() + kAccessWait;
  ConfirmedAccess last;
  while (true) {
    // The payment is made: a failed read is asked again at the next turn, not a failed purchase.
    bool read = false;
    try {
      // The fields are filled one after another: if the history read throws, the new access stays
      // beside the payment and subscription of an earlier turn, and the check below judges that
      // mix.
      last.access = co_await loadAccess();
      const MobileSubscriptionHistory history = co_await deps_.billing.getHistory();
      last.currentSubscription = history.currentSubscription;
      last.confirmedPayment = resolveConfirmedPayment(history.payments, expectedPaymentId);
      read = true;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
    }
    if (!read) AppLogger::warning("Checkout confirmation read failed; asked again");
    const Instant now = deps_.clock.now();
    // Tested after a read, so a purchase that already shows returns without any sleep. A turn at
    // exactly 18 s is not yet past the deadline and is followed by one more.
    if (isConfirmedActivation(last.access, last.confirmedPayment, last.currentSubscription, expectedPaymentId, now) ||
        now > deadline) {
      break;
    }
    if (!isMounted()) break;
    co_await deps_.timers.sleep(kAccessPollInterval);
    if (!isMounted()) break;
  }
  // Also reached on time-out or when the screen has gone, so the caller must run
  // isConfirmedActivation on the result itself.
  co_return last;
}

ScopedTask<void> SubscriptionCheckoutFlow::handleSuccessfulCheckout(SuccessRequest request, CheckoutConfirmationUi& ui) {
  // Copied because the request is moved away below, while the token is still needed to settle the
  // guard.
  const std::optional<QString> token = request.checkoutToken;
  // A token the guard refuses ends the call quietly. Without a token there is no such protection
  // against handling a checkout twice.
  if (token && !deps_.guard.tryStartSuccessHandling(*token)) co_return;
  std::exception_ptr failure;
  bool completed = false;
  try {
    completed = co_await runSuccessHandling(std::move(request), ui);
  } catch (...) {
    // Held back until the guard has been told; rethrowing here would leave the token claimed.
    failure = std::current_exception();
  }
  if (token) {
    if (completed) {
      // Completed means that the success page was shown and closed. Every other outcome releases
      // the token instead.
      deps_.guard.markCompleted(*token);
    } else {
      deps_.guard.finishSuccessHandling(*token);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

ScopedTask<bool> SubscriptionCheckoutFlow::runSuccessHandling(SuccessRequest request, CheckoutConfirmationUi& ui) {
  const auto& token = request.checkoutToken;
  std::optional<PendingPurchaseAnalytics> memo = request.purchaseAnalytics;
  // A memo in the request wins over the stored one. With neither there is no expected payment id,
  // and the looser rule of isConfirmedActivation applies.
  if (!memo && token) memo = co_await deps_.analytics.readPendingPurchase(*token);
  if (!request.isMounted()) co_return false;

  const std::optional<QString> expectedPaymentId = memo ? std::optional<QString>(memo->paymentId) : std::nullopt;
  const ConfirmedAccess confirmed = co_await waitForConfirmedAccess(expectedPaymentId, request.isMounted, request.loadAccess);
  if (!isConfirmedActivation(confirmed.access, confirmed.confirmedPayment, confirmed.currentSubscription,
                             expectedPaymentId, deps_.clock.now())) {
    // The notice and its event are left out when the screen has gone, since then the wait may
    // simply have been cut short.
    if (request.isMounted()) {
      ui.showProcessingNotice();
      Json attributes = Json::object();
      attributes["has_checkout_token"] = token.has_value();
      co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_pending"), attributes);
    }
    co_return false;
  }

  // Runs before the mounted check, so the new access is handed on even if the screen has closed.
  co_await bestEffort("access update", [&] { return request.onAccessUpdated(confirmed.access); });
  if (!request.isMounted()) co_return false;

  const auto& payment = confirmed.confirmedPayment;
  // A purchase is reported only when the listed payment is the one in the memo; a payment found
  // without a memo may be an older one.
  if (payment && memo && payment->paymentId == memo->paymentId) {
    Json attributes = Json::object();
    attributes["payment_id"] = payment->paymentId.toStdString();
    attributes["billing_reason"] = payment->billingReason.toStdString();
    attributes["currency"] = payment->currency.toStdString();
    co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_paid_confirmed"), attributes);
    const SubscriptionPaymentFacts facts{payment->paymentId, payment->isSuccessful()};
    co_await AppMetricaService::reportConfirmedPurchase(facts, memo);
    // Cleared after the reports, so a cancellation before this point leaves the stored memo for a
    // later attempt.
    co_await bestEffort("purchase memo", [&] { return deps_.analytics.clearPendingPurchase(token); });
  }

  // Can be false here: without an expected id a current subscription alone confirms the purchase.
  // The sync is then skipped, but the success page still follows.
  if (confirmed.access.isActive(deps_.clock.now())) {
    if (request.onActiveAccess) {
      co_await bestEffort("active access", [&] { return request.onActiveAccess(confirmed.access); });
    }
    co_await bestEffort("server sync", [&] { return deps_.servers.syncFromApi(); });
    if (request.isMounted()) ui.refreshServerList();
  }
  if (!request.isMounted()) co_return false;

  bool guestPrompt = false;
  try {
    const AuthProfile profile = co_await deps_.auth.getProfile();
    guestPrompt = shouldShowGuestLinkPrompt(confirmed.access, profile.authProvider, payment, confirmed.currentSubscription);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    // An unreadable profile costs only the guest prompt, not the success page.
    guestPrompt = false;
  }
  if (!request.isMounted()) co_return false;

  co_await ui.showPurchaseSuccess(confirmed.currentSubscription, guestPrompt);
  co_return true;
}

}  // namespace tovrin
