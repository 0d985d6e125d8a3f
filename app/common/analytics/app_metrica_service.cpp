/*
 * Drops the analytics reports and keeps a memo of a started purchase in the text preferences, as
 * one JSON text for each checkout token. A checkout or reactivation becomes a memo that writeMemo
 * stores; readPendingPurchase turns it back and clearPendingPurchase removes it. These steps share
 * pendingPurchaseKey, because a memo written under one key can't be found or removed under
 * another. A missing or empty token ends such a call before it touches the store.
 */
#include "common/analytics/app_metrica_service.h"

#include "common/text/text.h"

namespace tovrin {

QCoro::Task<void> AppMetricaService::init() {
  (void)isSupported();
  co_return;
}

QCoro::Task<void> AppMetricaService::reportEvent(const QString& name, const Json& attributes) {
  if (!isSupported()) {
    co_return;
  }
}

Json AppMetricaService::buttonTapAttributes(const QString& screen, const QString& action, const Json& attributes) {
  Json map = Json::object();
  map["screen"] = screen.toStdString();
  map["action"] = action.toStdString();
  // Attributes that are not an object, such as null or an array, add nothing, and the map keeps
  // just its two entries.
  if (attributes.is_object()) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      // Copied after the fixed entries, so an attribute of the same name wins: screen "home" with
      // attributes {"screen": "plans"} gives "plans".
      map[it.key()] = it.value();
    }
  }
  return map;
}

QCoro::Task<void> AppMetricaService::reportButtonTap(const QString& screen, const QString& action,
                                                     const Json& attributes) {
  co_await reportEvent(QStringLiteral("button_tap"), buttonTapAttributes(screen, action, attributes));
}

QCoro::Task<void> AppMetricaService::reportScreenView(const QString& screen) {
  // Built outside the co_await: g++ 12 miscompiles braced lists in coroutine frames.
  Json attributes = Json::object();
  attributes["screen"] = screen.toStdString();
  co_await reportEvent(QStringLiteral("screen_view"), attributes);
}

QCoro::Task<void> AppMetricaService::reportCaughtError(std::exception_ptr, const Json&) { co_return; }
QCoro::Task<void> AppMetricaService::reportUnhandledError(const QString&) { co_return; }
QCoro::Task<void> AppMetricaService::reportFrameworkError(const QString&) { co_return; }
QCoro::Task<void> AppMetricaService::setBackendUserProfile(const Json&) { co_return; }

QCoro::Task<void> AppMetricaService::reportConfirmedPurchase(const SubscriptionPaymentFacts& payment,
                                                             const std::optional<PendingPurchaseAnalytics>&) {
  // An id that is empty once trimmed counts as no payment, the same as an unsuccessful one.
  if (text::trim(payment.paymentId).isEmpty() || !payment.isSuccessful) {
    co_return;
  }
  if (!isSupported()) {
    co_return;
  }
}

QString AppMetricaService::pendingPurchaseKey(const QString& checkoutToken) {
  return QString::fromLatin1(kPendingPurchaseKeyPrefix) + checkoutToken;
}

ScopedTask<void> AppMetricaService::writeMemo(const QString& checkoutToken, const PendingPurchaseAnalytics& memo) {
  co_await preferences_.setString(pendingPurchaseKey(checkoutToken), QString::fromStdString(json::dump(memo.toJson())));
}

ScopedTask<void> AppMetricaService::rememberCheckout(const PaidPlanFacts& plan, const CheckoutSessionFacts& session) {
  // An empty token would make the key the bare prefix, one slot shared by every checkout without a
  // token.
  if (!session.checkoutToken || session.checkoutToken->isEmpty()) {
    co_return;
  }
  const PendingPurchaseAnalytics memo = PendingPurchaseAnalytics::fromCheckout(plan, session);
  // A store failure is not caught here, so it reaches whoever awaits this task.
  co_await writeMemo(*session.checkoutToken, memo);
}

ScopedTask<void> AppMetricaService::rememberReactivation(const PaidSubscriptionFacts& subscription,
                                                         const ReactivateSessionFacts& session) {
  if (!session.checkoutToken || session.checkoutToken->isEmpty()) {
    co_return;
  }
  const PendingPurchaseAnalytics memo = PendingPurchaseAnalytics::fromReactivation(subscription, session);
  co_await writeMemo(*session.checkoutToken, memo);
}

ScopedTask<std::optional<PendingPurchaseAnalytics>> AppMetricaService::readPendingPurchase(
    const QString& checkoutToken) {
  if (checkoutToken.isEmpty()) {
    co_return std::nullopt;
  }
  std::optional<QString> stored;
  try {
    stored = co_await preferences_.getString(pendingPurchaseKey(checkoutToken));
  } catch (const CancelledException&) {
    // Cancellation has to pass the catch-all below; swallowed there, it would look like a missing
    // memo and the cancelled caller would carry on.
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  if (!stored || stored->isEmpty()) {
    co_return std::nullopt;
  }
  const std::optional<Json> parsed = json::tryParse(stored->toStdString());
  // Text that doesn't parse and valid JSON of another shape, such as [1], both count as no memo.
  // The stored text is left in place.
  if (!parsed || !parsed->is_object()) {
    co_return std::nullopt;
  }
  try {
    // One field of the wrong type discards the whole memo: "duration_days": "30" throws in
    // fromJson and gives nothing here.
    co_return PendingPurchaseAnalytics::fromJson(*parsed);
  } catch (...) {
    co_return std::nullopt;
  }
}

ScopedTask<void> AppMetricaService::clearPendingPurchase(const std::optional<QString>& checkoutToken) {
  if (!checkoutToken || checkoutToken->isEmpty()) {
    co_return;
  }
  // Unlike a read, a failed removal is passed on to the awaiting caller.
  co_await preferences_.remove(pendingPurchaseKey(*checkoutToken));
}

}  // namespace tovrin
