/*
 * Takes the user from choosing a paid plan to confirmed access, for the home screen and the
 * profile. Both roads pick a plan, create a checkout, open its page and hand the result to
 * actOnCheckoutResult, which reaches the screen through the callbacks in CheckoutResultRoad; the
 * profile can turn into a reactivation instead. A checkout that moved to the browser is remembered
 * by CheckoutReturnVerifier and checked when its token or the user comes back, with
 * CheckoutFlowGuard stopping a second check of the same token. Screens can vanish during a wait,
 * so the coroutines copy their dependencies and ask again whether the screen is there.
 */
#include "feature/profile/purchase_flows.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/errors.h"
#include "common/async/guarded.h"
#include "common/async/scoped_request.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/billing_repository.h"
#include "data/repository/subscription_repository.h"
#include "data/services/checkout_deep_link_service.h"
#include "data/services/checkout_flow_guard.h"
#include "feature/profile/purchase_texts.h"
#include "feature/profile/subscription_history_sheet.h"
#include "feature/profile/subscription_plan_picker_sheet.h"
#include "widgets/trial_grant_promo_sheet.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

namespace tovrin {

namespace {

// Stands in for the provider name in the analytics events of a reactivation, where new checkouts
// use the provider given by their session.
const QString kReactivationProvider = QStringLiteral("reactivation");
// Error codes of the server, compared with StepFailure::code. This one makes runPaidPlans reload
// the profile, since the server knows of a subscription that the profile did not act on.
const QString kActiveSubscriptionExists = QStringLiteral("ACTIVE_SUBSCRIPTION_EXISTS");
// This code and the next make runReactivation reload the profile, because the subscription it
// offered can no longer be reactivated.
const QString kNotReactivatable = QStringLiteral("SUBSCRIPTION_NOT_REACTIVATABLE");
const QString kNoActiveSubscription = QStringLiteral("NO_ACTIVE_SUBSCRIPTION");

bool isRussian(const PurchaseFlowDeps& deps) { return deps.localization.localizations().isRussian(); }
// Returns a reference into the lasting text table, so a caller may keep it across waits. The
// language is looked up at the call: a reference taken earlier keeps the earlier language.
const PurchaseTexts& textsOf(const PurchaseFlowDeps& deps) { return kPurchaseTexts.of(deps.localization.localizations()); }

// A failure of a purchase step, turned into the words the user sees.
struct StepFailure {
  QString message;
  // Filled for a MobileApiException and empty for other failures. An empty optional is unequal to
  // each code constant, so the callers compare without testing it first.
  std::optional<QString> code;
};

// Rethrows the stored exception to find its type, with the API error ahead of the general handlers
// so that its code and localized message are used. Other failures fall through to the general
// checkout text. The callers pass an exception_ptr because C++ allows no co_await inside a catch
// handler, and some of them still have to wait for a reload.
StepFailure describeFailure(const PurchaseFlowDeps& deps, std::exception_ptr error) {
  const QString fallback = textsOf(deps).checkoutFailed;
  try {
    std::rethrow_exception(error);
  } catch (const MobileApiException& e) {
    AppLogger::warning("Subscription purchase step failed", Json{{"code", e.code().toStdString()}});
    return {localizeMobileApiError(isRussian(deps), e, fallback), e.code()};
  } catch (const std::exception& e) {
    AppLogger::warning("Subscription purchase step failed", Json{{"error_type", typeid(e).name()}});
  } catch (...) {
    AppLogger::warning("Subscription purchase step failed");
  }
  return {fallback, std::nullopt};
}

// Lets a later return of the same token try again once its check is over, however it ended.
class VerificationRelease {
 public:
  // Create it only after tryStartVerification has succeeded for the token. The constructor takes
  // no mark itself, so an object made without one would release a check that belongs to somebody
  // else.
  VerificationRelease(CheckoutFlowGuard& guard, QString token) : guard_(guard), token_(std::move(token)) {}
  // Runs when the coroutine frame goes, so it covers an early co_return, an exception and a
  // cancelled wait alike. A completed token keeps its mark, and a repeated return link is then
  // dropped instead of being checked again.
  ~VerificationRelease() {
    if (!guard_.isCompleted(token_)) guard_.finishVerification(token_);
  }
  // A copy would release the same token a second time, perhaps while a newer check of it is
  // running.
  VerificationRelease(const VerificationRelease&) = delete;
  VerificationRelease& operator=(const VerificationRelease&) = delete;

 private:
  CheckoutFlowGuard& guard_;
  QString token_;
};

// The attributes shared by the checkout events. Callers add their own keys to the returned object,
// so the common keys keep one spelling.
Json eventAttributes(const QString& provider, bool testMode) {
  return Json{{"provider", provider.toStdString()}, {"billing_test_mode", testMode}};
}

// Gives nothing when the sheet closes without a plan. The dependencies are taken by value so that
// they live in the coroutine frame for as long as the sheet is open.
QCoro::Task<std::optional<MobilePaidPlan>> pickPlan(PurchaseFlowDeps deps, std::optional<QString> title) {
  // The loader's callback captures the repository's address and not the local deps, so it does not
  // depend on this coroutine's frame.
  BillingRepository* billing = &deps.billing;
  SubscriptionPlanPickerSheetLoader::DefaultPlanLoader defaultPlan = deps.defaultPlanId;
  // The default plan is optional. Without a loader for it, a coroutine that answers "none" is put
  // in, so the sheet has something to call in both cases.
  if (!defaultPlan) defaultPlan = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  auto* loader = new SubscriptionPlanPickerSheetLoader(
      deps.ui, deps.localization.localizations(), [billing] { return billing->getPaidPlansData(); },
      std::move(defaultPlan), std::move(title), deps.navigator.height());
  co_return co_await deps.navigator.showCustomBottomSheet<MobilePaidPlan>(loader);
}

// An empty answer means that the page closed without a result; actOnCheckoutResult treats it like
// a cancel, and reportOpened records it as null.
QCoro::Task<std::optional<SubscriptionCheckoutResult>> openCheckoutPage(PurchaseFlowDeps deps, QUrl url,
                                                                       bool openExternally) {
  auto* page = new SubscriptionCheckoutWebViewScreen(deps.ui, deps.localization.localizations(), deps.launcher,
                                                     std::move(url), openExternally);
  co_return co_await deps.navigator.push<SubscriptionCheckoutResult>(page);
}

// A purchase memo serves only the purchase's report after a later start: a disk that cannot keep
// it stands neither between the user and the payment page nor makes a charged card look failed.
template <typename Write>
QCoro::Task<bool> memoKept(Write write) {
  // Gives true when the write finished and false when it threw a std::exception. The caller does
  // the logging, since it knows which memo was lost.
  bool kept = true;
  try {
    co_await write();
  } catch (const CancelledException&) {
    // Caught ahead of the general handler so that a cancellation is passed on. Counted as a failed
    // write, it would let a flow that was given up go on to the payment page.
    throw;
  } catch (const std::exception&) {
    kept = false;
  }
  co_return kept;
}

// Keeps the purchase memo and reports the start of a checkout; the memo for the success handling.
QCoro::Task<PendingPurchaseAnalytics> rememberCheckoutStart(AppMetricaService& analytics, MobilePaidPlan plan,
                                                           MobileCheckoutSession session) {
  // The same facts feed both the stored memo and the returned one, so the two cannot disagree
  // about the plan or the session.
  const PaidPlanFacts planFacts{plan.id, plan.name, plan.durationDays};
  const CheckoutSessionFacts sessionFacts{session.paymentId, session.checkoutToken, session.provider,
                                          session.billingTestMode};
  // The lambda may capture the facts by reference because the write is awaited right here, while
  // they are still alive.
  if (!co_await memoKept([&] { return analytics.rememberCheckout(planFacts, sessionFacts); })) {
    AppLogger::warning("Checkout memo not stored");
  }
  Json start = eventAttributes(session.provider, session.billingTestMode);
  start["plan_id"] = plan.id.toStdString();
  start["plan_name"] = plan.name.toStdString();
  start["duration_days"] = plan.durationDays;
  co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_start"), start);
  // Built from the facts in hand and not read back from storage, so the success handling has its
  // memo even when the write failed.
  co_return PendingPurchaseAnalytics::fromCheckout(planFacts, sessionFacts);
}

// The success handling of a confirmed payment, with the access repository's refresh as loader.
SubscriptionCheckoutFlow::SuccessRequest successRequest(const PurchaseFlowDeps& deps,
                                                        std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated,
                                                        std::optional<QString> token, std::function<bool()> isMounted,
                                                        std::optional<PendingPurchaseAnalytics> memo) {
  SubscriptionCheckoutFlow::SuccessRequest request;
  request.onAccessUpdated = std::move(onAccessUpdated);
  request.checkoutToken = std::move(token);
  request.isMounted = std::move(isMounted);
  // Captures the repository's address and not `deps`, which is a reference to the caller's object
  // and may be gone by the time loadAccess is called.
  SubscriptionRepository* access = &deps.access;
  request.loadAccess = [access] { return access->refreshAccess(); };
  // onActiveAccess stays empty in the returned request; callers with such a hook set it
  // afterwards.
  request.purchaseAnalytics = std::move(memo);
  return request;
}

// The provider said "paid": the purchase is made. Whatever fails after that is logged and caught
// up by the next refresh; the user sees the success page or the payment-received notice, never a
// failed purchase that could make them pay again.
QCoro::Task<void> finishPaidCheckout(PurchaseFlowDeps deps, SubscriptionCheckoutFlow::SuccessRequest request,
                                     CheckoutConfirmationUi& ui, NavigatorCheckoutUi::Notify notify) {
  // Copied before the request is moved away. Read from the request afterwards, the function could
  // be empty, and calling an empty std::function throws.
  const std::function<bool()> isMounted = request.isMounted;
  bool failed = false;
  try {
    co_await deps.checkout.handleSuccessfulCheckout(std::move(request), ui);
  } catch (const CancelledException&) {
    // A cancelled flow is no failed step: it is passed on without a notice.
    throw;
  } catch (const std::exception& e) {
    AppLogger::warning("Step after a paid checkout failed", Json{{"error_type", typeid(e).name()}});
    failed = true;
  } catch (...) {
    AppLogger::warning("Step after a paid checkout failed");
    failed = true;
  }
  // Shown only when the handling threw and the screen is still there. The wording says that the
  // payment arrived, so a failed refresh does not look like a failed purchase.
  if (failed && isMounted()) notify(textsOf(deps).paymentReceived, AppSnackKind::info);
}

// Both screens end here. For example, bankOpened stores the token and leaves the confirmation to
// the verifier, while pending with a token waits for the confirmation at once and pending without
// one ends in the processing notice. The road is taken by value so that its callbacks last through
// the waits.
QCoro::Task<void> actOnCheckoutResult(CheckoutResultRoad road, std::optional<SubscriptionCheckoutResult> result,
                                      std::optional<QString> checkoutToken, QString provider, bool testMode,
                                      std::optional<PendingPurchaseAnalytics> memo) {
  const PurchaseFlowDeps& deps = road.deps;
  // A page closed without a result and a cancelled one end silently, with no notice and no further
  // event.
  if (!road.isMounted() || !result || *result == SubscriptionCheckoutResult::cancel) co_return;
  const PurchaseTexts& t = textsOf(deps);
  switch (*result) {
    case SubscriptionCheckoutResult::failed:
      co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_failed"),
                                              eventAttributes(provider, testMode));
      // Asked again because sending the event was a wait, during which the screen may have closed.
      if (road.isMounted()) road.notify(t.checkoutFailed, AppSnackKind::error);
      co_return;
    case SubscriptionCheckoutResult::bankOpened:
      // The token is stored before the notice, so the verifier already knows it when the user
      // comes back from the browser.
      road.expectBankReturn(checkoutToken);
      road.notify(t.bankOpened, AppSnackKind::info);
      co_return;
    case SubscriptionCheckoutResult::cancel:
      co_return;
    // The one result that goes on below the switch. It does not mean paid: the confirmation
    // decides that.
    case SubscriptionCheckoutResult::pending:
      break;
  }
  co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_pending"),
                                          eventAttributes(provider, testMode));
  // Without a token there is nothing to ask the server about, so the user is told that the payment
  // is being processed and the road ends.
  if (!checkoutToken) {
    if (road.isMounted()) road.notify(t.processing, AppSnackKind::info);
    co_return;
  }
  if (!road.isMounted()) co_return;
  // Lives in this frame and serves both the wait and the success handling, so it must stay
  // declared outside them.
  NavigatorCheckoutUi ui(deps, road.notify);
  const bool confirmed = co_await deps.checkout.waitForPaymentConfirmation(*checkoutToken, ui, road.isMounted);
  if (!road.isMounted()) co_return;
  // Unconfirmed is not failed: the payment may still come through, so the notice speaks of
  // processing and does not suggest paying again.
  if (!confirmed) {
    road.notify(t.processing, AppSnackKind::info);
    co_return;
  }
  auto request = successRequest(deps, road.onAccessUpdated, checkoutToken, road.isMounted, std::move(memo));
  // Set here because successRequest leaves it empty. On the profile road the callback itself is
  // empty too.
  request.onActiveAccess = road.onActiveAccess;
  co_await finishPaidCheckout(deps, std::move(request), ui, road.notify);
}

QCoro::Task<void> reportOpened(const std::optional<SubscriptionCheckoutResult>& result, const QString& provider,
                               bool testMode) {
  Json attributes = eventAttributes(provider, testMode);
  // A page closed without a result is sent as an explicit null, so the key is present in the event
  // either way.
  attributes["result"] = result ? Json(checkoutResultName(*result).toStdString()) : Json(nullptr);
  co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_opened"), attributes);
}

// The modal "Verifying payment…" sheet: only its Cancel button closes it.
class VerifyingPaymentSheet final : public QWidget {
 public:
  VerifyingPaymentSheet(const CheckoutConfirmationTexts& texts, std::function<void()> onCancel)
      : onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("checkout-verifying-dialog"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 28);
    col->setSpacing(14);
    auto* progress = new QProgressBar(this);
    // An equal minimum and maximum make QProgressBar show a moving busy bar, as there is no
    // progress to measure.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    col->addWidget(progress);
    auto* title = makeTextLabel(texts.verifyingTitle, QStringLiteral("white"), 17, 700, true, this);
    title->setObjectName(QStringLiteral("checkout-verifying-title"));
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* body = makeTextLabel(texts.verifyingBody, QStringLiteral("#94A3B8"), 14, 400, true, this);
    body->setAlignment(Qt::AlignCenter);
    col->addWidget(body);
    auto* cancel = new QPushButton(texts.cancel, this);
    cancel->setObjectName(QStringLiteral("checkout-verifying-cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAccessibleName(texts.cancel);
    connectGuarded(cancel, &QPushButton::clicked, this, "cancel clicked", [this] { cancelWait(); });
    col->addWidget(cancel);
  }

 protected:
  // Returning without the base call leaves the key event accepted, so Esc does not travel on to
  // the parent widgets. Other keys go the usual way through QWidget.
  void keyPressEvent(QKeyEvent* event) override {
    // The back action does not close it; only Cancel does.
    if (event->key() == Qt::Key_Escape) return;
    QWidget::keyPressEvent(event);
  }

 private:
  void cancelWait() {
    // Copied to a local first because popping the sheet may destroy it and the member with it. The
    // sheet goes before the callback runs, and the callback still runs when no navigator is found.
    auto onCancel = onCancel_;
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    if (onCancel) onCancel();
  }
  std::function<void()> onCancel_;
};

}  // namespace

// The order of the tests decides. An inactive access with a daily limit of 600 seconds gets
// getUnlimited, even when its source is a trial; a trial without such a limit gets getAccess,
// active or expired; another active access gets renewTitle. No access, or an expired one without a
// limit, gets subscribe.
QString paidPlansActionTitle(const std::optional<MobileAccess>& access, bool russian, Instant now) {
  const auto& t = russian ? kPurchaseTexts.ru : kPurchaseTexts.en;
  const bool active = access && access->isActive(now);
  // The quota must be both enabled and above zero: an enabled quota of 0 seconds does not count
  // and falls through to the next tests.
  if (!active && access && access->trafficQuota && access->trafficQuota->enabled &&
      access->trafficQuota->dailyLimitSeconds > 0) {
    return t.getUnlimited;
  }
  if (access && access->source == QLatin1String("trial")) return t.getAccess;
  if (active) return t.renewTitle;
  return t.subscribe;
}

// --- NavigatorCheckoutUi ---

void NavigatorCheckoutUi::showVerifyingDialog(std::function<void()> onCancel) {
  auto* sheet = new VerifyingPaymentSheet(CheckoutConfirmationTexts::forLanguage(isRussian(deps_)), std::move(onCancel));
  // Remembered so that closeVerifyingDialog can take down this very sheet, whatever has been
  // opened since.
  dialog_ = sheet;
  // Started and not awaited: the payment check has to go on while the sheet is up. A cancel
  // arrives through the callback, so the sheet's own result is not read.
  spawnGuarded(deps_.navigator.showCustomBottomSheet<bool>(sheet, SheetOptions{false, false, false}), "verifying dialog");
}

void NavigatorCheckoutUi::closeVerifyingDialog() {
  // Works without an open dialog too, and clearing the pointer afterwards makes a second call do
  // nothing.
  if (dialog_) deps_.navigator.popFrom(dialog_);
  dialog_ = nullptr;
}

void NavigatorCheckoutUi::showProcessingNotice() { notify_(textsOf(deps_).processing, AppSnackKind::info); }

ScopedTask<void> NavigatorCheckoutUi::pushSuccessPage(std::optional<MobilePaidSubscription> currentSubscription,
                                                      bool showGuestLinkPrompt) {
  auto* page = new SubscriptionPurchaseSuccessScreen(deps_.ui, deps_.localization.localizations(),
                                                     std::move(currentSubscription), showGuestLinkPrompt,
                                                     deps_.guestLink);
  // Ends when the page is closed; its result is dropped, since closing it has no second meaning.
  co_await deps_.navigator.push<bool>(page);
}

void NavigatorCheckoutUi::refreshServerList() {
  // The hook is optional; without it a purchase simply leaves the server list as it is.
  if (deps_.refreshServerList) deps_.refreshServerList();
}

// --- CheckoutReturnVerifier ---

CheckoutReturnVerifier::CheckoutReturnVerifier(const PurchaseFlowDeps& deps, Hooks hooks)
    : deps_(deps), hooks_(std::move(hooks)) {
  // The listener captures `this`, so the subscription is kept in links_ and must not outlast the
  // verifier.
  links_ = deps_.deepLinks.stream().listen([this](const QString& token) { onReturnedToken(token); });
}

// For a token whose link arrived before this verifier was listening. It does not look in
// handedOut_, because the checkout may have been started elsewhere, for instance in an earlier run
// of the app.
void CheckoutReturnVerifier::takeLinkedToken() {
  const auto pending = deps_.deepLinks.pending();
  if (!pending) return;
  // Cleared before the guard is asked, so a token that is already known does not stay behind as a
  // pending link.
  deps_.deepLinks.clearPendingIf(*pending);
  if (deps_.guard.isKnown(*pending)) return;
  pendingToken_ = *pending;
  startVerification();
}

// A foreign token returns before clearPendingIf, so its link stays pending. If the home screen
// handed out token A, the profile's verifier does not find A in its own set and leaves it for the
// other one.
void CheckoutReturnVerifier::onReturnedToken(const QString& token) {
  // Another road's checkout: its own verifier confirms it, or the link opens a profile for it.
  if (!handedOut_.contains(token) || !hooks_.isMounted()) return;
  deps_.deepLinks.clearPendingIf(token);
  if (deps_.guard.isKnown(token)) return;
  // The link came first, so returning to the window afterwards must not start a check of its own.
  awaiting_ = false;
  pendingToken_ = token;
  startVerification();
}

// Without a token nothing changes. A second checkout replaces the awaited one: after A and then B,
// returning to the window checks B, while A stays in handedOut_ and is still accepted by its link.
void CheckoutReturnVerifier::expectBankReturn(const std::optional<QString>& checkoutToken) {
  if (!checkoutToken) return;
  handedOut_.insert(*checkoutToken);
  awaiting_ = true;
  pendingToken_ = checkoutToken;
}

void CheckoutReturnVerifier::onApplicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    // An activation with no background before it, as at the start of the app, is ignored. While
    // the screen is not mounted the flag stays set, so a later activation can still act on it.
    if (!hooks_.isMounted() || !wasInBackground_) return;
    wasInBackground_ = false;
    if (awaiting_) {
      // Cleared before the check starts, so switching to the window again and again gives one
      // check for one handed-out checkout.
      awaiting_ = false;
      startVerification();
    }
    return;
  }
  // A desktop window that loses focus to the browser counts as the app going to the background.
  wasInBackground_ = true;
}

// Uses up the pending token before anything else can fail, so a second call finds nothing to do.
// The copy is needed because reset destroys the stored string.
void CheckoutReturnVerifier::startVerification() {
  if (!pendingToken_ || !hooks_.isMounted()) return;
  const QString token = *pendingToken_;
  pendingToken_.reset();
  awaiting_ = false;
  deps_.deepLinks.clearPendingIf(token);
  // False means that another check holds the token. Leaving here, before verify creates its
  // VerificationRelease, keeps that other check's mark in place.
  if (!deps_.guard.tryStartVerification(token)) return;
  lifetime_.spawn(verify(token), "checkout return verification");
}

ScopedTask<void> CheckoutReturnVerifier::verify(QString token) {
  // Copies: the payment check keeps `ui` and the hooks past the verifier when its screen goes.
  const PurchaseFlowDeps deps = deps_;
  const Hooks hooks = hooks_;
  // Declared ahead of the waits so that the mark is given back on each way out of this coroutine.
  const VerificationRelease release(deps.guard, token);
  auto alive = aliveCheck(lifetime_);
  // The alive test comes first, so the screen's hook is not called once the verifier is gone.
  auto isMounted = [alive, hooks] { return alive() && hooks.isMounted(); };
  NavigatorCheckoutUi ui(deps, hooks.notify);
  const bool paid = co_await deps.checkout.waitForPaymentConfirmation(token, ui, isMounted);
  if (!hooks.isMounted()) co_return;
  // As on the direct road, a payment without confirmation counts as still processing and not as
  // failed.
  if (!paid) {
    hooks.notify(textsOf(deps).processing, AppSnackKind::info);
    co_return;
  }
  // The verifier knows the token and nothing of the plan, so no purchase memo goes along.
  auto request = successRequest(deps, hooks.onAccessUpdated, token, isMounted, std::nullopt);
  request.onActiveAccess = hooks.onActiveAccess;
  co_await finishPaidCheckout(deps, std::move(request), ui, hooks.notify);
}

// --- Home road ---

HomePaidPlansFlowImpl::HomePaidPlansFlowImpl(PurchaseFlowDeps deps, HomePurchaseHooks hooks)
    : deps_(std::move(deps)), hooks_(std::move(hooks)) {
  auto alive = aliveCheck(lifetime_);
  // A local copy, so that the lambda holds the function itself and not `this`. A home screen that
  // gave no such hook counts as mounted.
  auto isMounted = hooks_.isMounted;
  CheckoutReturnVerifier::Hooks returnHooks{
      .isMounted = [alive, isMounted] { return alive() && (!isMounted || isMounted()); },
      .notify =
          [navigator = &deps_.navigator](const QString& text, AppSnackKind kind) {
            navigator->messenger().showInfoSnackBar(text, kind);
          },
      .onAccessUpdated = hooks_.onAccessUpdated,
      .onActiveAccess = hooks_.onActiveAccess};
  // Built from the member deps_, as the parameter of nearly the same name has already been moved
  // from.
  verifier_ = std::make_unique<CheckoutReturnVerifier>(deps_, std::move(returnHooks));
}

void HomePaidPlansFlowImpl::onApplicationStateChanged(int state) {
  verifier_->onApplicationStateChanged(static_cast<Qt::ApplicationState>(state));
}

QCoro::Task<void> HomePaidPlansFlowImpl::show() { return run(); }

ScopedTask<void> HomePaidPlansFlowImpl::run() {
  // A newer checkout ends this one at its next wait.
  const Attempt checkout = lifetime_.beginAttempt();
  // Must come before the plan picker, the first long wait, or a superseded run could still open
  // its page over the newer one.
  co_await bindAttempt(checkout);
  const PurchaseFlowDeps deps = deps_;
  const HomePurchaseHooks hooks = hooks_;
  // Asks about the screen alone; isMounted below also asks whether this checkout is still the
  // current one.
  auto hooksMounted = [hooks] { return !hooks.isMounted || hooks.isMounted(); };
  // For the payment services, which may ask after this flow is gone or superseded.
  auto isMounted = [checkout, hooksMounted] { return checkout.isCurrent() && hooksMounted(); };

  const auto plan = co_await pickPlan(deps, std::nullopt);
  if (!plan || !hooksMounted()) co_return;

  std::exception_ptr failure;
  try {
    const MobileCheckoutSession session = co_await deps.billing.createCheckout(plan->id);
    const auto memo = co_await rememberCheckoutStart(deps.analytics, *plan, session);
    // Without a home screen no payment page is opened, although the session has been created and
    // its start reported.
    if (!hooksMounted()) co_return;

    const auto result = co_await openCheckoutPage(deps, session.checkoutUri, session.externalBrowserEnabled);
    // Reported ahead of the mounted check, so the outcome of the page is counted even if the home
    // screen closed in the meantime.
    co_await reportOpened(result, session.provider, session.billingTestMode);
    if (!hooksMounted()) co_return;
    // The callback holds a bare pointer, as the flow owns the verifier. whileAlive ties the
    // callback to lifetime_, so the pointer is not used after the flow is gone.
    CheckoutReturnVerifier* verifier = verifier_.get();
    CheckoutResultRoad road{
        .deps = deps,
        .isMounted = isMounted,
        .notify = [navigator = &deps.navigator](const QString& text,
                                                AppSnackKind kind) { navigator->messenger().showInfoSnackBar(text, kind); },
        // Coming back to the window confirms the payment, as a return link does.
        .expectBankReturn = lifetime_.whileAlive(
            [verifier](const std::optional<QString>& token) { verifier->expectBankReturn(token); }),
        .onAccessUpdated = hooks.onAccessUpdated,
        .onActiveAccess = hooks.onActiveAccess};
    co_await actOnCheckoutResult(std::move(road), result, session.checkoutToken, session.provider,
                                 session.billingTestMode, memo);
  } catch (...) {
    failure = std::current_exception();
  }
  // The home screen shows the message and leaves the error code aside; the profile also reloads
  // for certain codes.
  if (failure && hooksMounted()) {
    deps.navigator.messenger().showErrorSnackBar(describeFailure(deps, failure).message);
  }
}

// --- Profile roads ---

ProfilePurchaseFlowsImpl::ProfilePurchaseFlowsImpl(PurchaseFlowDeps deps, ProfilePurchaseHost& host)
    : deps_(std::move(deps)), host_(host) {
  auto alive = aliveCheck(lifetime_);
  // The host is held by address and not owned, so the callbacks below test the flow's life before
  // they touch it.
  ProfilePurchaseHost* h = &host_;
  CheckoutReturnVerifier::Hooks returnHooks{
      .isMounted = [alive, h] { return alive() && h->isMounted(); },
      .notify = lifetime_.whileAlive([h](const QString& text, AppSnackKind kind) { h->showSnackBar(text, kind); }),
      .onAccessUpdated =
          [alive, h](MobileAccess access) {
            // A payment confirmed on return goes through applyVerifiedAccess, which also drops the
            // last subscription. A purchase confirmed on the direct road uses setAccess instead.
            // An empty finished task is returned either way, so the caller can await it.
            if (alive()) h->applyVerifiedAccess(access);
            return doneTask();
          },
      .onActiveAccess = {}};
  verifier_ = std::make_unique<CheckoutReturnVerifier>(deps_, std::move(returnHooks));
}

void ProfilePurchaseFlowsImpl::onApplicationStateChanged(int state) {
  verifier_->onApplicationStateChanged(static_cast<Qt::ApplicationState>(state));
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::showPaidPlansFlow(std::optional<QString> title) {
  // Hidden features give a finished task, so callers can await the result without a case of their
  // own.
  if (host_.hideSubscriptionFeatures()) return doneTask();
  return runPaidPlans(std::move(title));
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::showRenewalCheckoutFlow(std::optional<QString> title) {
  // Goes through showPaidPlansFlow so that the hidden-features test applies here too; a title that
  // was given wins over the renewal title.
  return showPaidPlansFlow(title.value_or(textsOf(deps_).renewTitle));
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::executeReactivation(MobilePaidSubscription subscription) {
  // A reactivation asked for directly begins its own attempt and so supersedes a running checkout.
  // runPaidPlans passes the attempt it already has.
  return runReactivation(std::move(subscription), lifetime_.beginAttempt());
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::handleSubscriptionCardTap() {
  if (host_.hideSubscriptionFeatures()) return doneTask();
  const auto access = host_.access();
  // The trial must be active at this moment: an expired trial, like no access at all, leads to the
  // subscription sheet.
  if (access && access->source == QLatin1String("trial") && access->isActive(deps_.clock.now())) {
    return runTrialSheet(*access);
  }
  return runHistory();
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::showSubscriptionHistoryFlow() {
  if (host_.hideSubscriptionFeatures()) return doneTask();
  return runHistory();
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::openAccessHub(std::optional<QString> title) {
  if (host_.hideSubscriptionFeatures()) return doneTask();
  // The title is worked out here from the current access, before the picker opens. For an active
  // paid access it is the renewal title.
  if (!title) title = paidPlansActionTitle(host_.access(), isRussian(deps_), deps_.clock.now());
  return showPaidPlansFlow(std::move(title));
}

QCoro::Task<void> ProfilePurchaseFlowsImpl::showTrialGrantPromoSheet(MobileAccess access) {
  return runTrialSheet(std::move(access));
}

ScopedTask<void> ProfilePurchaseFlowsImpl::runHistory() {
  const PurchaseFlowDeps deps = deps_;
  ProfilePurchaseHost* host = &host_;
  BillingRepository* billing = &deps.billing;
  SubscriptionRepository* access = &deps.access;
  SubscriptionHistorySources sources;
  sources.loadHistory = [billing] { return billing->getHistory(); };
  sources.loadPromos = [access] { return access->getPromoRedemptions(); };
  // One callback for both directions: true calls enableAutoRenew, false calls cancelAutoRenew. The
  // id belongs to the callback and can therefore be moved on.
  sources.toggleAutoRenew = [billing](QString id, bool enable) {
    if (enable) return billing->enableAutoRenew(std::move(id));
    return billing->cancelAutoRenew(std::move(id));
  };
  sources.openSupportChat = deps.openSupportChat;
  auto* sheet = new SubscriptionHistoryLoaderSheet(deps.ui, deps.localization.localizations(), host->access(),
                                                   std::move(sources), deps.navigator.height());
  const auto action = co_await deps.navigator.showCustomBottomSheet<SubscriptionHistoryAction>(sheet);
  // Closing the sheet without choosing ends the road.
  if (!host->isMounted() || !action) co_return;
  if (*action == SubscriptionHistoryAction::renewSubscription) {
    co_await showRenewalCheckoutFlow(textsOf(deps).renewTitle);
  } else {
    // Each action other than renewSubscription ends here, so a new value of the enum would open
    // the plans as well unless it gets its own branch.
    co_await showPaidPlansFlow(textsOf(deps).buyAnother);
  }
}

ScopedTask<void> ProfilePurchaseFlowsImpl::runTrialSheet(MobileAccess access) {
  const PurchaseFlowDeps deps = deps_;
  ProfilePurchaseHost* host = &host_;
  std::int64_t fallback = 0;
  // Loaded before the sheet is built, because the constructor takes the finished value. Without a
  // loader it stays 0.
  if (deps.trialFallbackMinutes) fallback = co_await deps.trialFallbackMinutes();
  if (!host->isMounted()) co_return;
  auto* sheet = new TrialGrantPromoSheet(deps.localization.localizations(), access, fallback);
  const auto action = co_await deps.navigator.showCustomBottomSheet<TrialGrantPromoAction>(sheet);
  // An empty optional is unequal to getUnlimited, so a sheet closed without an action ends here as
  // well.
  if (!host->isMounted() || action != TrialGrantPromoAction::getUnlimited) co_return;
  co_await openAccessHub(textsOf(deps).getUnlimited);
}


// Builds the profile's callbacks for actOnCheckoutResult. What happens to the new access is left
// to the caller: runPaidPlans passes setAccess, runReactivation passes applyReactivatedAccess.
CheckoutResultRoad ProfilePurchaseFlowsImpl::profileRoad(Attempt checkout,
                                                         std::function<QCoro::Task<void>(MobileAccess)> onAccessUpdated) {
  ProfilePurchaseHost* host = &host_;
  CheckoutReturnVerifier* verifier = verifier_.get();
  return CheckoutResultRoad{.deps = deps_,
                            .isMounted = [checkout, host] { return checkout.isCurrent() && host->isMounted(); },
                            .notify = lifetime_.whileAlive(
                                [host](const QString& text, AppSnackKind kind) { host->showSnackBar(text, kind); }),
                            .expectBankReturn = lifetime_.whileAlive([verifier](const std::optional<QString>& token) {
                              verifier->expectBankReturn(token);
                            }),
                            .onAccessUpdated = std::move(onAccessUpdated),
                            .onActiveAccess = {}};
}

ScopedTask<void> ProfilePurchaseFlowsImpl::runPaidPlans(std::optional<QString> title) {
  // The user may start another checkout while this one's request is on its way: this one then
  // ends at its next wait instead of opening its page over the newer one.
  const Attempt checkout = lifetime_.beginAttempt();
  co_await bindAttempt(checkout);
  const PurchaseFlowDeps deps = deps_;
  ProfilePurchaseHost* host = &host_;
  auto isMounted = [host] { return host->isMounted(); };
  auto alive = aliveCheck(lifetime_);

  const auto plan = co_await pickPlan(deps, std::move(title));
  if (!plan || !isMounted()) co_return;
  // Read after the picker has closed, so a change of the profile during the choice is taken into
  // account.
  const auto last = host->lastSubscription();
  // Choosing the plan of the last subscription reactivates that subscription instead of buying
  // anew. With a last plan "a", picking "a" reactivates and picking "b" creates a checkout, as
  // does a last subscription without a plan id.
  if (last && last->planId && *last->planId == plan->id) {
    // Keeps the same attempt, so a newer checkout supersedes the reactivation too. It stands
    // outside the try block because runReactivation reports its own failures.
    co_await runReactivation(*last, checkout);
    co_return;
  }

  std::exception_ptr failure;
  try {
    const MobileCheckoutSession session = co_await deps.billing.createCheckout(plan->id);
    if (!isMounted()) co_return;
    const auto memo = co_await rememberCheckoutStart(deps.analytics, *plan, session);
    if (!isMounted()) co_return;
    // A stub provider has no page to open: the user gets a notice, although the start event has
    // been sent by now.
    if (session.isStubProvider()) {
      host->showSnackBar(textsOf(deps).stubProvider, AppSnackKind::info);
      co_return;
    }
    const auto result = co_await openCheckoutPage(deps, session.checkoutUri, session.externalBrowserEnabled);
    co_await reportOpened(result, session.provider, session.billingTestMode);
    if (!isMounted()) co_return;
    auto onAccess = [alive, host](MobileAccess access) {
      // The payment services may call this late, so the host is touched only while this object
      // lives.
      if (alive()) host->setAccess(access);
      return doneTask();
    };
    co_await actOnCheckoutResult(profileRoad(checkout, onAccess), result, session.checkoutToken, session.provider,
                                 session.billingTestMode, memo);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !isMounted()) co_return;
  const StepFailure shown = describeFailure(deps, failure);
  host->showSnackBar(shown.message, AppSnackKind::error);
  // The server knows of an active subscription, so the profile is out of date. The reload is
  // started after the message and not awaited, and this road ends meanwhile.
  if (shown.code == kActiveSubscriptionExists) spawnGuarded(host->loadData(), "profile reload");
}

ScopedTask<void> ProfilePurchaseFlowsImpl::runReactivation(MobilePaidSubscription subscription, Attempt checkout) {
  const PurchaseFlowDeps deps = deps_;
  ProfilePurchaseHost* host = &host_;
  // Handed to the payment services, which may call them after this object is gone.
  auto alive = aliveCheck(lifetime_);
  // False once a newer checkout has begun or the profile is gone; after either, this road shows
  // nothing more.
  auto isMounted = [checkout, host] { return checkout.isCurrent() && host->isMounted(); };
  std::function<void(const QString&, AppSnackKind)> notify =
      lifetime_.whileAlive([host](const QString& text, AppSnackKind kind) { host->showSnackBar(text, kind); });
  auto onAccess = [alive, host](MobileAccess access) {
    if (alive() && host->isMounted()) host->applyReactivatedAccess(access);
    return doneTask();
  };

  std::exception_ptr failure;
  try {
    const MobileReactivateSession session = co_await deps.billing.reactivate(subscription.id);
    if (!isMounted()) co_return;
    // A subscription without a plan id or name is reported with empty strings, so both keys are
    // present in the event.
    const PaidSubscriptionFacts subscriptionFacts{subscription.planId.value_or(QString()),
                                                  subscription.planName.value_or(QString())};
    const ReactivateSessionFacts sessionFacts{session.paymentId, session.checkoutToken, session.billingTestMode};
    // Made before the write is tried, so the success handling has it whether or not the disk kept
    // its copy.
    const auto memo = PendingPurchaseAnalytics::fromReactivation(subscriptionFacts, sessionFacts);
    // A saved card is charged with this answer: a memo that cannot be stored must not end the road.
    if (!co_await memoKept([&] { return deps.analytics.rememberReactivation(subscriptionFacts, sessionFacts); })) {
      AppLogger::warning("Reactivation memo not stored");
    }
    Json start = eventAttributes(kReactivationProvider, session.billingTestMode);
    start["plan_id"] = subscriptionFacts.planId.toStdString();
    start["plan_name"] = subscriptionFacts.planName.toStdString();
    co_await AppMetricaService::reportEvent(QStringLiteral("subscription_checkout_start"), start);
    if (!isMounted()) co_return;
    const PurchaseTexts& t = textsOf(deps);

    if (session.hasSavedMethod()) {
      // The saved card was charged: no payment page, straight to the confirmation.
      if (!session.checkoutToken) {
        // The charge was made, but without a token it cannot be looked up, so the notice speaks of
        // processing.
        notify(t.processing, AppSnackKind::info);
        co_return;
      }
      NavigatorCheckoutUi ui(deps, notify);
      const bool confirmed = co_await deps.checkout.waitForPaymentConfirmation(*session.checkoutToken, ui, isMounted);
      if (!isMounted()) co_return;
      // The card may have been charged all the same, so the text must not say that the payment
      // failed.
      if (!confirmed) {
        notify(t.processing, AppSnackKind::info);
        co_return;
      }
      auto request = successRequest(deps, onAccess, session.checkoutToken, isMounted, memo);
      co_await finishPaidCheckout(deps, std::move(request), ui, notify);
      co_return;
    }

    // Strict mode makes a malformed address invalid, where Qt's default would try to repair it. A
    // missing address gives an empty URL.
    const QUrl url = session.checkoutUrl ? QUrl(*session.checkoutUrl, QUrl::StrictMode) : QUrl();
    // A missing, malformed or empty address ends in the failure notice before a page is opened.
    if (!session.checkoutUrl || !url.isValid() || url.isEmpty()) {
      notify(t.checkoutFailed, AppSnackKind::error);
      co_return;
    }
    if (!isMounted()) co_return;
    const auto result = co_await openCheckoutPage(deps, url, session.externalBrowserEnabled);
    co_await reportOpened(result, kReactivationProvider, session.billingTestMode);
    co_await actOnCheckoutResult(profileRoad(checkout, onAccess), result, session.checkoutToken,
                                 kReactivationProvider, session.billingTestMode, memo);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !isMounted()) co_return;
  const StepFailure shown = describeFailure(deps, failure);
  host->showSnackBar(shown.message, AppSnackKind::error);
  // Both codes say that the subscription shown cannot be reactivated, so the profile is loaded
  // anew. The wait is possible here because the catch block above has already ended.
  if (shown.code == kNotReactivatable || shown.code == kNoActiveSubscription) {
    co_await host->loadData();
  }
}

}  // namespace tovrin
