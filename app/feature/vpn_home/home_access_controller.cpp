/*
 * Keeps the home screen's access record and turns it, together with a few flags and the clock,
 * into the strip of banners. Start-up spawns separate coroutines in the controller's lifetime
 * scope for the access load, the referral, the notices and the service's banners; taps and pushed
 * access records spawn more. Those that load data write it to the shared members and emit
 * `changed`, after which `bannerItems` gives the new strip. Coroutines that use the dependencies
 * across a wait hold their own shared pointer to them. The busy flags work as guards, so they have
 * to be set before the first wait and released at the end.
 */
#include "feature/vpn_home/home_access_controller.h"

#include "common/analytics/app_metrica_service.h"
#include "common/async/guarded.h"
#include "common/async/scoped_request.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"
#include "common/utils/app_update_url_utils.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/repository/auth_repository.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/subscription_repository.h"
#include "data/services/access_update_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/vpn_home/home_access_texts.h"
#include "feature/vpn_home/home_access_view.h"

#include <QDateTime>
#include <QLocale>

namespace tovrin {

namespace {

const QString kTrialSource = QStringLiteral("trial");
const QString kAnonymousProvider = QStringLiteral("anonymous");

// A non-blank display name or a provider other than anonymous is enough. An anonymous profile with
// a name counts as linked; one whose name is only spaces does not.
bool linkedAccount(const AuthProfile& profile) {
  return !text::trim(profile.displayName.value_or(QString())).isEmpty() || profile.authProvider != kAnonymousProvider;
}

}  // namespace

// The strip holds at most one access banner of each kind, so those keys are fixed. Service banners
// differ by id: id 7 gives "server:7", and an item of that kind without its banner gives
// "server:0".
QString HomeBannerItem::key() const {
  switch (kind) {
    case Kind::subscriptionBlocked:
      return QStringLiteral("system:subscription-blocked");
    case Kind::expiring:
      return QStringLiteral("system:expiring");
    case Kind::trial:
      return QStringLiteral("system:trial");
    case Kind::server:
      break;
  }
  return QStringLiteral("server:") + QString::number(banner ? banner->id : 0);
}

HomeAccessController::HomeAccessController(std::shared_ptr<const HomeAccessDeps> deps, Presenter& presenter,
                                           Hooks hooks, const LocalizationScope& localization, Clock& clock,
                                           QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      presenter_(presenter),
      hooks_(std::move(hooks)),
      localization_(localization),
      clock_(clock) {
  // Subscribed in the body because `lifetime_` is the last member and is constructed only by now.
  // The callback cannot wait itself, so it hands the record to a coroutine that can wait for the
  // catalog sync.
  accessUpdateSubscription_ = deps_->accessUpdates.stream().listen(lifetime_.whileAlive(
      [this](const MobileAccess& access) { lifetime_.spawn(handleExternalAccessUpdate(access), "home access update"); }));
}

HomeAccessController::~HomeAccessController() = default;

bool HomeAccessController::russian() const { return localization_.localizations().isRussian(); }

// Signals only on a real change. The same flag is the guard that keeps `refreshSubscription` to
// one run at a time.
void HomeAccessController::setRefreshing(bool value) {
  if (isRefreshingAccess_ == value) return;
  isRefreshingAccess_ = value;
  emit changed();
}

// `started_` turns a second call into nothing and opens `setInputs`. The spawned parts overlap at
// their waits, so none of them may rely on another having finished.
void HomeAccessController::startUp(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl) {
  if (started_) return;
  started_ = true;
  lifetime_.spawn(initManagedAccessState(), "home access init");
  lifetime_.spawn(checkDeferredReferral(), "home deferred referral");
  offer(softUpdateVersion, whatsNewUrl);
  lifetime_.spawn(loadServerBanners(), "home banners");
}

void HomeAccessController::setInputs(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl) {
  if (started_) offer(softUpdateVersion, whatsNewUrl);
}

void HomeAccessController::offer(const std::optional<QString>& softUpdateVersion,
                                 const std::optional<QString>& whatsNewUrl) {
  const QString version = text::trim(softUpdateVersion.value_or(QString()));
  if (!version.isEmpty() && version != offeredSoftUpdate_) {
    offeredSoftUpdate_ = version;
    lifetime_.spawn(maybeShowSoftUpdateDialog(version), "home soft update");
  }
  const QString link = text::trim(whatsNewUrl.value_or(QString()));
  if (!link.isEmpty() && link != offeredWhatsNew_) {
    offeredWhatsNew_ = link;
    lifetime_.spawn(maybeShowWhatsNewSnackbar(link), "home what's new");
  }
}

// ---- access ----

ScopedTask<void> HomeAccessController::initManagedAccessState() {
  // Cancellation is held back and rethrown at the end, because the first load must be marked as
  // ended before the caller sees it.
  std::exception_ptr cancelled;
  try {
    co_await initializeSubscriptionFromCache();
    // First sync without force, on the cached record. `refreshSubscription` syncs again and forces
    // it when the fresh access is active.
    if (hooks_.syncCatalog) co_await hooks_.syncCatalog(false);
    co_await refreshSubscription();
  } catch (const CancelledException&) {
    cancelled = std::current_exception();
  } catch (const std::exception& error) {
    // Of the three steps only the catalog's sync lets a failure out, and home's own start-up sync
    // tells the user what it means for the list: the access start-up ends here, its banners on the
    // cached record.
    AppLogger::warning("Home access start-up stopped: the server catalog could not be synced",
                       {{"error", error.what()}});
  }
  // Reached after success, a caught failure and cancellation alike. Until the flag is set,
  // `bannerItems` holds back the blocked banner and the service's banners, so leaving it false
  // would keep them hidden. The check limits `onInitialized` to one call.
  if (!managedAccessInitialized_) {
    managedAccessInitialized_ = true;
    if (hooks_.onInitialized) hooks_.onInitialized();
    emit changed();
  }
  if (cancelled) std::rethrow_exception(cancelled);
}

// Both reads end before any member is written, so a failure in either leaves the record and its
// flags as they were.
ScopedTask<void> HomeAccessController::initializeSubscriptionFromCache() {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  try {
    const AuthProfile profile = co_await deps->auth.getCachedProfile();
    const std::optional<MobileAccess> cached = co_await deps->subscriptions.getCachedAccess();
    const bool active = cached && cached->isActive(clock_.now());
    // The remembered mark counts as well as the record, so access that has since run out still
    // selects the `noAccessHistory` text.
    const bool seen = active || deps->accessState.hasSeenActiveSubscription();
    if (active) deps->accessState.markActiveSubscriptionSeen();
    access_ = cached;
    hasSeenActiveSubscription_ = seen;
    hasLinkedAccount_ = linkedAccount(profile);
    emit changed();
  } catch (const std::exception& error) {
    AppLogger::warning("Home could not read the cached access", {{"error", error.what()}});
  }
}

ScopedTask<void> HomeAccessController::refreshSubscription() {
  // A second caller returns at once and does not wait for the running refresh, so after its own
  // wait `access_` may still be the earlier record.
  if (isRefreshingAccess_) co_return;
  setRefreshing(true);
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  try {
    const AuthProfile profile = co_await deps->auth.getCachedProfile();
    const MobileAccess fresh = co_await deps->subscriptions.refreshAccess();
    const bool active = fresh.isActive(clock_.now());
    const bool seen = active || deps->accessState.hasSeenActiveSubscription();
    if (active) deps->accessState.markActiveSubscriptionSeen();
    access_ = fresh;
    hasSeenActiveSubscription_ = seen;
    hasLinkedAccount_ = linkedAccount(profile);
    emit changed();
    // The record is already published here. If the sync throws, the new record stays and only the
    // failure is logged.
    if (hooks_.syncCatalog) co_await hooks_.syncCatalog(active);
  } catch (const std::exception& error) {
    // The previous record stays; the banners follow it.
    AppLogger::warning("Home could not refresh the access", {{"error", error.what()}});
  }
  // Placed after the handler so that a failed refresh releases the guard too; left true, it would
  // make later refreshes return at once.
  setRefreshing(false);
}

// The seen flag can only go from false to true here: an expired record that follows an active one
// keeps it. `accessState` is not touched; the plans flow marks it through `onActiveAccess`.
void HomeAccessController::applySubscriptionAccess(const MobileAccess& access) {
  access_ = access;
  hasSeenActiveSubscription_ = hasSeenActiveSubscription_ || access.isActive(clock_.now());
  emit changed();
}

// Takes the record by value because the coroutine outlives the reference given to the stream's
// callback. Banners change before the sync; the servers are fetched again only once the sync has
// ended, and not if it throws.
ScopedTask<void> HomeAccessController::handleExternalAccessUpdate(MobileAccess access) {
  applySubscriptionAccess(access);
  if (hooks_.syncCatalog) co_await hooks_.syncCatalog(access.isActive(clock_.now()));
  if (hooks_.refetchServers) hooks_.refetchServers();
}

ScopedTask<void> HomeAccessController::showSubscriptionPlansFlow() {
  // The flag is set before the first wait, so two quick taps on a banner open one flow.
  if (isPlansFlowRunning_) co_return;
  isPlansFlowRunning_ = true;
  emit changed();
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  std::optional<QString> failureText;
  try {
    bool proceed = true;
    // The record at hand may be behind, so it is refreshed before anything is sold.
    // `refreshSubscription` keeps its own failures: the old record then stays inactive and the
    // flow goes on. A record that is already active, as with the expiring banner, skips this and
    // goes straight to the flow.
    if (!access_ || !access_->isActive(clock_.now())) {
      co_await refreshSubscription();
      // Active now: nothing to buy.
      proceed = !(access_ && access_->isActive(clock_.now()));
    }
    if (proceed && deps->plansFlow) {
      // The flow keeps these past the controller, and is itself kept by `deps`: they hold
      // neither the controller nor `deps`.
      SubscriptionAccessState& accessState = deps->accessState;
      // Mounted until the controller goes.
      HomePlansFlowRequest request{
          .isMounted = aliveCheck(lifetime_),
          .onAccess = lifetime_.whileAlive([this](const MobileAccess& access) { applySubscriptionAccess(access); }),
          .onActiveAccess = [&accessState] { accessState.markActiveSubscriptionSeen(); }};
      co_await deps->plansFlow(std::move(request));
    }
  } catch (const CancelledException&) {
    // A newer checkout took over: it says what happens.
  } catch (const MobileApiException& error) {
    failureText = localizeMobileApiError(russian(), error, kHomeAccessTexts.of(localization_.localizations()).checkoutFailed);
  } catch (const std::exception& error) {
    AppLogger::error("Home plans flow failed", error);
    failureText = kHomeAccessTexts.of(localization_.localizations()).checkoutFailed;
  }
  // Cancellation leaves `failureText` empty, so a flow that was taken over ends without a snack.
  // The guard is released after that as well.
  if (failureText) presenter_.showSnack(*failureText, AppSnackKind::error);
  isPlansFlowRunning_ = false;
  emit changed();
}

ScopedTask<void> HomeAccessController::showTrialPromoSheet(MobileAccess access) {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  if (!deps->trialPromoSheet) co_return;
  const std::optional<TrialGrantPromoAction> answer = co_await deps->trialPromoSheet(lifetime_, std::move(access));
  // A sheet closed without an answer gives an empty optional, which is unequal to `getUnlimited`,
  // so it ends here like any other answer.
  if (answer != TrialGrantPromoAction::getUnlimited) co_return;
  co_await showSubscriptionPlansFlow();
}

QString HomeAccessController::formatTrialEndsAt(const MobileAccess& access) const {
  if (!access.endsAt) return QStringLiteral("-");
  // The date is taken after the change to local time: an end at 22:30 UTC on 4 May reads as 5 May
  // in a zone three hours ahead.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(access.endsAt->millis(), Qt::UTC).toLocalTime();
  return QLocale(localization_.localizations().localeName()).toString(local.date(), QStringLiteral("d MMMM"));
}

// Built anew from the clock on each call, so the strip can change with time alone, without a
// signal. One `now` serves all conditions, which keeps them consistent with each other.
std::vector<HomeBannerItem> HomeAccessController::bannerItems() const {
  const HomeAccessTexts& t = kHomeAccessTexts.of(localization_.localizations());
  const Instant now = clock_.now();
  const bool hasAccess = access_ && access_->isActive(now);
  const bool hasHistory = (access_ && access_->hasAccessHistory()) || hasSeenActiveSubscription_ || hasLinkedAccount_;
  // Waits for the end of the first load; otherwise a start with no record yet would announce
  // missing access.
  const bool blocked = managedAccessInitialized_ && !hasAccess;
  const std::optional<std::int64_t> daysLeft = access_ ? homeAccessDaysLeft(*access_, now) : std::nullopt;
  // Blocked rules out expiring, so the two do not appear together. For a paid record, 0 days left
  // gives today's text, 1 gives tomorrow's, and 2 gives no banner.
  const bool expiring = !blocked && access_ && access_->isPaidSource() && daysLeft && *daysLeft <= 1;
  const bool trial = hasAccess && access_->source == kTrialSource;

  std::vector<HomeBannerItem> items;
  if (blocked) {
    items.push_back({.kind = HomeBannerItem::Kind::subscriptionBlocked,
                     .title = t.noAccess,
                     .message = hasHistory ? t.noAccessHistory : t.noAccessNew,
                     .banner = std::nullopt});
  }
  if (expiring) {
    items.push_back({.kind = HomeBannerItem::Kind::expiring,
                     .title = t.expiresSoon,
                     .message = *daysLeft == 0 ? t.expiresToday : t.expiresTomorrow,
                     .banner = std::nullopt});
  }
  if (trial) {
    items.push_back({.kind = HomeBannerItem::Kind::trial,
                     .title = resolveTrialAccessDuration(*access_).hasReferralBonus() ? t.trialExtended : t.trialActive,
                     .message = t.trialUntil.arg(formatTrialEndsAt(*access_)),
                     .banner = std::nullopt});
  }
  if (managedAccessInitialized_) {
    for (MobileBanner& banner : MobileBannerVisibilityFilter::filterVisibleBanners(access_, serverBanners_, now)) {
      // Initialisers in braces are evaluated in order, so title and message are read before the
      // last one moves the banner away.
      items.push_back({.kind = HomeBannerItem::Kind::server,
                       .title = banner.title,
                       .message = banner.subtitle.value_or(QString()),
                       .banner = std::move(banner)});
    }
  }
  return items;
}

// The handlers get copies of the record or the banner, so the strip may be rebuilt while they
// wait. A trial tap without a record, or a service item without its banner, does nothing.
void HomeAccessController::tapItem(const HomeBannerItem& item) {
  switch (item.kind) {
    case HomeBannerItem::Kind::subscriptionBlocked:
    case HomeBannerItem::Kind::expiring:
      lifetime_.spawn(showSubscriptionPlansFlow(), "home plans flow");
      return;
    case HomeBannerItem::Kind::trial:
      if (access_) lifetime_.spawn(showTrialPromoSheet(*access_), "home trial sheet");
      return;
    case HomeBannerItem::Kind::server:
      if (item.banner) lifetime_.spawn(handleServerBannerTap(*item.banner), "home banner tap");
      return;
  }
}

// ---- banners and notices ----

std::optional<QUrl> HomeAccessController::httpsUrl(const QString& text) {
  // Strict parsing refuses malformed text instead of repairing it. The scheme's case does not
  // matter; an http address, or an https one without a host, gives none.
  const QUrl url(text::trim(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

ScopedTask<void> HomeAccessController::loadServerBanners() {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  if (deps->banners == nullptr) co_return;
  const QString language = localization_.localizations().localeName();
  const std::optional<std::vector<MobileBanner>> cached = co_await deps->banners->fetchCachedBanners();
  // Cached banners fill the strip while the fetch runs. An empty cache is skipped, since it would
  // change nothing.
  if (cached && !cached->empty()) {
    serverBanners_ = *cached;
    emit changed();
  }
  std::vector<MobileBanner> fetched = co_await deps->banners->fetchBanners(language);
  // Replaces the cached list even when the fetched one is empty, so withdrawn banners go. If the
  // fetch throws, the cached ones stay.
  serverBanners_ = std::move(fetched);
  emit changed();
}

ScopedTask<void> HomeAccessController::handleServerBannerTap(MobileBanner banner) {
  const QString link = text::trim(banner.linkUrl.value_or(QString()));
  std::optional<QUrl> uri;
  QString host;
  if (!link.isEmpty()) {
    // This check asks only for a scheme, so the report can name the host of a link that `httpsUrl`
    // refuses further down. Text without a scheme is still reported with `has_link` true, but then
    // ends at the `uri` check without a warning.
    const QUrl parsed(link, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) {
      uri = parsed;
      host = text::trim(parsed.host());
    }
  }
  Json attributes = {{"banner_id", banner.id},
                     {"banner_title", banner.title.toStdString()},
                     {"has_link", !link.isEmpty()},
                     {"open_in_webview", banner.openInWebview},
                     {"is_advertising", banner.isAdvertising}};
  if (!host.isEmpty()) attributes["link_host"] = host.toStdString();
  // Not awaited, so opening the link does not wait for the report. It is sent before the link is
  // judged and so covers banners without one.
  spawnGuarded(AppMetricaService::reportButtonTap(QString::fromLatin1(kScreen), QStringLiteral("server_banner_tap"),
                                                  attributes));
  if (!uri) co_return;
  const std::optional<QUrl> safe = httpsUrl(link);
  if (!safe) {
    AppLogger::warning("Home banner link refused: not https", {{"banner_id", banner.id}});
    co_return;
  }
  if (banner.openInWebview) {
    Json context = {{"bannerId", banner.id},
                    {"bannerTitle", banner.title.toStdString()},
                    {"openInWebview", banner.openInWebview},
                    {"isAdvertising", banner.isAdvertising}};
    co_await presenter_.openWebPage(*safe, banner.title, QStringLiteral("server_banner_webview"), std::move(context));
    co_return;
  }
  try {
    co_await presenter_.openExternal(*safe);
  } catch (const std::exception& error) {
    AppLogger::warning("Home banner link could not be opened", {{"error", error.what()}});
  }
}

ScopedTask<void> HomeAccessController::maybeShowWhatsNewSnackbar(std::optional<QString> url) {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  const QString link = text::trim(url.value_or(QString()));
  if (link.isEmpty() || deps->whatsNew == nullptr) co_return;
  const bool show = co_await deps->whatsNew->shouldShow(deps->appVersion, link);
  if (show) {
    const HomeAccessTexts& t = kHomeAccessTexts.of(localization_.localizations());
    // The action can be pressed long after this coroutine has moved on, so the callback owns a
    // copy of the link and starts a new coroutine for the page.
    presenter_.showActionSnack(
        t.whatsNewSnack, t.open,
        lifetime_.whileAlive([this, link] { lifetime_.spawn(openWhatsNew(link), "home what's new page"); }),
        kWhatsNewDuration);
    // Marked once the snack has been put up, whether or not its action is pressed.
    co_await deps->whatsNew->markSeen(deps->appVersion);
  } else {
    co_await deps->whatsNew->noteLaunch(deps->appVersion);
  }
}

ScopedTask<void> HomeAccessController::openWhatsNew(QString url) {
  const std::optional<QUrl> safe = httpsUrl(url);
  if (!safe) co_return;
  co_await presenter_.openWebPage(*safe, kHomeAccessTexts.of(localization_.localizations()).whatsNew,
                                  QStringLiteral("whats_new_webview"), Json::object());
}

ScopedTask<void> HomeAccessController::maybeShowSoftUpdateDialog(QString version) {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  const QString key = QString::fromLatin1(kSoftUpdateDismissedKey);
  // The snooze is four hours, 14,400,000 ms: dismissed at 10:00, the notice is still held back at
  // 13:59 and may show from 14:00. The key does not carry the version, so a newer version waits
  // out the same snooze.
  if (const std::optional<std::int64_t> dismissedAt = deps->preferences.getInt(key)) {
    const std::int64_t elapsedMs = clock_.now().millis() - *dismissedAt;
    // A snooze stamped in the future (the clock was set back) does not hide the notice.
    if (elapsedMs >= 0 && elapsedMs < std::chrono::duration_cast<std::chrono::milliseconds>(kSoftUpdateSnooze).count()) {
      co_return;
    }
  }
  // A dialog closed without an answer takes neither branch: no time is stored, so no snooze
  // begins.
  const std::optional<SoftUpdateAction> answer = co_await presenter_.askSoftUpdate(version);
  if (answer == SoftUpdateAction::later) {
    // Only keeps the notice away for a while: a disk that refuses it stops nothing after it.
    (void)deps->preferences.trySet(key, Json(clock_.now().millis()), "soft update dismissal");
  } else if (answer == SoftUpdateAction::update) {
    // Without a resolver the built-in address is used. Either one has to pass `httpsUrl` before it
    // is opened.
    const QString address = deps->updateUrls != nullptr ? deps->updateUrls->resolve(QString(), QString())
                                                        : QString::fromLatin1(AppUpdateUrlUtils::kFallbackDownloadUrl);
    const std::optional<QUrl> safe = httpsUrl(address);
    if (!safe) co_return;
    try {
      co_await presenter_.openExternal(*safe);
    } catch (const std::exception& error) {
      AppLogger::warning("Update page could not be opened", {{"error", error.what()}});
    }
  }
}

ScopedTask<void> HomeAccessController::checkDeferredReferral() {
  const std::shared_ptr<const HomeAccessDeps> deps = deps_;
  if (!deps->applyPendingReferral) co_return;
  // Two optionals keep the outcomes apart: an error text to show, a reward to announce, or
  // neither, which ends silently. Failures other than the API's are logged and fall into the last
  // group.
  std::optional<ReferralApplyResult> result;
  std::optional<QString> errorText;
  try {
    result = co_await deps->applyPendingReferral();
  } catch (const MobileApiException& error) {
    errorText = localizeMobileApiError(russian(), error);
  } catch (const std::exception& error) {
    AppLogger::warning("Deferred referral failed", {{"error", error.what()}});
  }
  if (errorText) {
    if (!errorText->isEmpty()) presenter_.showSnack(*errorText, AppSnackKind::error);
    co_return;
  }
  if (!result) co_return;
  const HomeAccessTexts& t = kHomeAccessTexts.of(localization_.localizations());
  // A result without `rewardDays` still means the code was applied and gets the general text; with
  // 7 days the text names the 7.
  presenter_.showSnack(result->rewardDays ? localization_.localizations().referralAppliedDays(*result->rewardDays)
                                          : t.referralApplied,
                       AppSnackKind::success);
}

}  // namespace tovrin
