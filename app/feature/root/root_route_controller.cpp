/*
 * Decides what the root shows: the forced update, the login or the home screen. resolveRoute gives
 * the device pairing a bounded wait, then decideRoute uses a cached configuration at once and
 * refreshes it afterwards, or fetches one when nothing is cached. applyRouteForConfig turns a
 * configuration and the cached account facts into a whole new record, and setRecord publishes it.
 * A late pairing, the background refresh and a retry can each replace that record, so code that
 * resumes after a co_await has to read record_ again. When no configuration can be had,
 * setFallback shows the login.
 */
#include "feature/root/root_route_controller.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/l10n/localized_texts.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/localize_mobile_api_error.h"
#include "kelvo/kelvo_exception.h"

#include <QRegularExpression>
#include <limits>

namespace tovrin {
namespace {

const LocalizedTexts<QString> kReferralApplied{.en = QStringLiteral("Referral code applied!"),
                                               .ru = QStringLiteral("Реферальный код применён!")};

// A sign-out on this device outweighs the cached facts, so it is asked first. After that one sign
// of an account is enough: a blank name, the provider "anonymous", no history and no subscription
// seen give login, while the same facts with another provider give home.
QCoro::Task<bool> openHomeFromCachedFacts(RootRouteSources& sources) {
  const bool signedOutHere = co_await sources.consumeSkipAutoBootstrap();
  if (signedOutHere) co_return false;
  const CachedAccountFacts facts = co_await sources.cachedAccount();
  const bool named = facts.displayName && !text::trim(*facts.displayName).isEmpty();
  co_return named || facts.authProvider != QLatin1String("anonymous") || facts.cachedAccessHasHistory ||
      facts.hasSeenActiveSubscription;
}

// Takes the pointer by value so that the coroutine frame owns a share of the service: withTimeout
// may stop waiting while the fetch still runs.
QCoro::Task<RemoteConfigData> fetchKeepingServiceAlive(std::shared_ptr<RemoteConfigService> service) {
  co_return co_await service->fetchConfig();
}

// Starts from a default record, so the route stays loading until the caller sets it, and the
// caller must also carry over the referral flag.
RootRouteRecord recordFromConfig(const RemoteConfigData& config) {
  RootRouteRecord r;
  r.legalFiles = config.files;
  r.loginTitle = config.loginTitle;
  r.loginSubtitle = config.loginSubtitle;
  // An empty store address keeps the built-in default of the record.
  if (!config.iosStoreUrl.isEmpty()) r.iosStoreUrl = config.iosStoreUrl;
  if (!config.androidStoreUrl.isEmpty()) r.androidStoreUrl = config.androidStoreUrl;
  r.telegramLoginEnabled = config.telegramLoginEnabled;
  r.googleLoginEnabled = config.googleLoginEnabled;
  r.appleLoginEnabled = config.appleLoginEnabled;
  r.emailLoginEnabled = config.emailLoginEnabled;
  r.whatsNewUrl = config.whatsNewUrl;
  return r;
}

}  // namespace

// Trims, then reads the digits at the start: "10-beta" gives 10. A sign is not a digit, so "-3"
// gives 0 and the result is never negative. A number too large for 64 bits clears ok and gives 0.
std::int64_t VersionComparator::segmentToInt(const QString& segment) {
  static const QRegularExpression leadingDigits(QStringLiteral("\\A\\d+"));
  const QRegularExpressionMatch match = leadingDigits.match(segment.trimmed());
  if (!match.hasMatch()) return 0;
  bool ok = false;
  const qlonglong value = match.captured(0).toLongLong(&ok);
  return ok ? value : 0;
}

// split keeps empty pieces, so "1..2" becomes 1, 0, 2 and an empty version becomes a single 0.
std::vector<std::int64_t> VersionComparator::normalize(const QString& version) {
  std::vector<std::int64_t> segments;
  for (const QString& piece : version.trimmed().split(QLatin1Char('.'))) segments.push_back(segmentToInt(piece));
  return segments;
}

int VersionComparator::compare(const QString& a, const QString& b) {
  const auto left = normalize(a);
  const auto right = normalize(b);
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    // The shorter version is padded with zeros: for "2.3" and "2.3.1" the third pair is 0 against
    // 1, which returns -1.
    const std::int64_t x = i < left.size() ? left[i] : 0;
    const std::int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

RootRouteController::RootRouteController(std::shared_ptr<RemoteConfigService> config, RootRouteSources& sources,
                                         QString appVersion, Timers& timers, std::function<bool()> isRussian,
                                         QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      sources_(sources),
      appVersion_(std::move(appVersion)),
      timers_(timers),
      isRussian_(std::move(isRussian)) {}

// Rethrows the stored exception to sort it by type. An error that carries a real status such as
// 500, and a code other than "HTTP_0", is an answer from the server, so fetchConfigWithOneRecovery
// does not try again.
bool RootRouteController::isNetworkConfigError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return true;
  } catch (const kelvo::KelvoException& e) {
    if (!e.statusCode() || *e.statusCode() == 0) return true;
    return e.code().trimmed().toUpper() == QLatin1String("HTTP_0");
  } catch (...) {
    return false;
  }
}

ScopedTask<void> RootRouteController::resolveRoute() {
  if (started_) co_return;
  started_ = true;
  // The pairing goes on after the wait ends; a match that comes later is applied when it comes.
  const Future<void> pairing = toFuture(tryDeferredDevicePairing());
  try {
    co_await withTimeout(pairing, kDeferredPairingWait, timers_);
  } catch (const TimeoutException&) {
    AppLogger::info("Deferred device pairing still pending; routing without it",
                    {{"wait_ms", static_cast<std::int64_t>(kDeferredPairingWait.count())}});
  } catch (...) {
    // Pairing is a bonus; the route decision goes on without it.
  }
  // From here on a match counts as late. If it ends while decideRoute still runs, pairedLate_ is
  // set and the check below applies it; if it ends after routeDecided_ is set,
  // tryDeferredDevicePairing opens home itself. Setting the flags in another order could lose the
  // match.
  pairingWaitEnded_ = true;
  co_await decideRoute();
  routeDecided_ = true;
  if (pairedLate_) co_await openHomeAfterLatePairing();
}

ScopedTask<void> RootRouteController::decideRoute() {
  try {
    const QString version = text::trim(appVersion_);
    std::optional<RemoteConfigData> cached = co_await config_->fetchCachedConfig();
    if (cached) {
      co_await applyRouteForConfig(version, *cached);
      // Started after the cached route is set, so the older configuration cannot overwrite the
      // fresh one.
      lifetime_.spawn(refreshConfigInBackground(version, *cached), "root config refresh");
      co_return;
    }
    std::optional<RemoteConfigData> fresh;
    // A failed fetch is swallowed here so that the cache gets a second look before the fallback.
    try {
      fresh = co_await fetchConfigWithOneRecovery();
    } catch (...) {
      fresh.reset();
    }
    if (!fresh) fresh = co_await config_->fetchCachedConfig();  // a mirror copy may have come meanwhile
    if (fresh) {
      co_await applyRouteForConfig(version, *fresh);
    } else {
      setFallback();
    }
  } catch (...) {
    // Whatever failed above, the root still leaves the loading page.
    setFallback();
  }
}

ScopedTask<void> RootRouteController::retryConfiguration() {
  if (retrying_ || !routeDecided_ || !record_.serviceUnreachable) co_return;
  retrying_ = true;
  std::optional<RemoteConfigData> config;
  try {
    config = co_await fetchConfigWithOneRecovery();
  } catch (...) {
    config.reset();
  }
  try {
    if (!config) config = co_await config_->fetchCachedConfig();
  } catch (...) {
    config.reset();
  }
  // A decision that came meanwhile (a late pairing) is not undone by this one.
  if (config && record_.serviceUnreachable) co_await applyRouteForConfig(text::trim(appVersion_), *config);
  retrying_ = false;
}

ScopedTask<void> RootRouteController::tryDeferredDevicePairing() {
  bool paired = false;
  try {
    // Set before the two follow-up calls, so a match still counts when refreshing access or
    // syncing servers fails. The wait in resolveRoute covers those calls too.
    paired = co_await sources_.tryPairDeferredDevice();
    if (paired) {
      co_await sources_.refreshAccess();
      co_await sources_.syncManagedServers();
    }
  } catch (...) {
    // Pairing is a bonus; the route decision goes on without it.
  }
  if (!paired || !pairingWaitEnded_) co_return;
  // The route stopped waiting for this match; the device is in an account now.
  pairedLate_ = true;
  if (routeDecided_) co_await openHomeAfterLatePairing();
}

ScopedTask<void> RootRouteController::openHomeAfterLatePairing() {
  if (record_.route != RootRouteState::main || record_.openHome) co_return;
  const bool openHome = co_await shouldOpenHomeFromCache();
  if (!openHome) co_return;
  // Another decision may have come meanwhile (the background refresh).
  if (record_.route != RootRouteState::main || record_.openHome) co_return;
  // Works on a copy of the current record: the values from the configuration stay, and just the
  // home and referral flags change.
  RootRouteRecord r = record_;
  startReferralPrefetchOnce(r);
  r.openHome = true;
  setRecord(std::move(r));
}

ScopedTask<RemoteConfigData> RootRouteController::fetchFreshConfig(std::chrono::milliseconds timeout) {
  co_return co_await withTimeout(fetchKeepingServiceAlive(config_), timeout, timers_);
}

ScopedTask<RemoteConfigData> RootRouteController::fetchConfigWithOneRecovery() {
  std::exception_ptr first;
  try {
    co_return co_await fetchFreshConfig(kFreshFetchTimeout);
  } catch (...) {
    // C++ does not allow co_await inside a catch block, so the error is kept and the second fetch
    // comes after it. Both waits together take about 1900 ms at most.
    first = std::current_exception();
  }
  if (!isNetworkConfigError(first)) std::rethrow_exception(first);
  co_return co_await fetchFreshConfig(kRecoveryFetchTimeout);
}

ScopedTask<void> RootRouteController::refreshConfigInBackground(QString version, RemoteConfigData cached) {
  std::optional<RemoteConfigData> fresh;
  try {
    fresh = co_await fetchFreshConfig(kBackgroundRefreshTimeout);
  } catch (...) {
    co_return;
  }
  // Compares the serialized forms, so an unchanged configuration causes no second decision between
  // home and login.
  if (cachedConfigToJson(*fresh).dump() != cachedConfigToJson(cached).dump()) co_await applyRouteForConfig(version, *fresh);
}

ScopedTask<void> RootRouteController::applyRouteForConfig(QString version, RemoteConfigData config) {
  // An empty latestVersion counts as 0 and so never announces an update. App "1.4" against latest
  // "1.10" compares 4 with 10 and gives -1, so an update is available.
  const bool updateAvailable = VersionComparator::compare(version, config.latestVersion) < 0;
  if (updateAvailable && config.forceUpdate) {
    co_await disconnectVpn();
    RootRouteRecord r = recordFromConfig(config);
    r.route = RootRouteState::forceUpdate;
    r.forcedUpdateVersion = config.latestVersion;
    r.referralPrefetchStarted = record_.referralPrefetchStarted;
    setRecord(std::move(r));
    co_return;
  }
  const bool openHome = co_await shouldOpenHomeFromCache();
  RootRouteRecord r = recordFromConfig(config);
  // Read after the wait above, so a prefetch that another decision started meanwhile is not
  // started twice.
  r.referralPrefetchStarted = record_.referralPrefetchStarted;
  if (openHome) startReferralPrefetchOnce(r);
  r.route = RootRouteState::main;
  if (updateAvailable) r.softUpdateVersion = config.latestVersion;
  r.openHome = openHome;
  setRecord(std::move(r));
}

// Doubt means login: facts that take longer than 500 ms or cannot be read give false, so a slow
// store cannot hold up the first page.
ScopedTask<bool> RootRouteController::shouldOpenHomeFromCache() {
  try {
    co_return co_await withTimeout(openHomeFromCachedFacts(sources_), kCachedRouteDecisionTimeout, timers_);
  } catch (const TimeoutException&) {
    AppLogger::warning("Cached startup route decision timed out; showing login",
                       {{"timeout_ms", kCachedRouteDecisionTimeout.count()}});
  } catch (...) {
    AppLogger::warning("Cached startup route decision failed; showing login",
                       {{"error", describeException(std::current_exception())}});
  }
  co_return false;
}

ScopedTask<void> RootRouteController::disconnectVpn() {
  try {
    co_await withTimeout(sources_.stopVpn(), kVpnStopTimeout, timers_);
  } catch (...) {
    // The update is forced whether or not the tunnel went down.
  }
}

ScopedTask<void> RootRouteController::prefetchAndApplyReferral() {
  std::optional<ReferralActivationResult> result;
  std::optional<MobileApiException> apiError;
  try {
    result = co_await sources_.applyPendingReferral();
  } catch (const MobileApiException& e) {
    apiError = e;
  } catch (...) {
    co_return;
  }
  // The language is asked after the request, so the message follows the one in use now; without a
  // callback it is English.
  const bool russian = isRussian_ && isRussian_();
  if (apiError) {
    emit snackRequested(AppSnackKind::error, localizeMobileApiError(russian, *apiError));
    co_return;
  }
  if (!result) co_return;
  const AppLocalizations& l10n = appLocalizationsFor(russian);
  emit snackRequested(AppSnackKind::success, result->daysAdded ? l10n.referralAppliedDays(*result->daysAdded)
                                                               : kReferralApplied.of(l10n));
}

// The mark is set in the record passed in, not in record_, so the caller must publish that record
// with setRecord for the next decision to see it.
void RootRouteController::startReferralPrefetchOnce(RootRouteRecord& record) {
  if (record.referralPrefetchStarted) return;
  record.referralPrefetchStarted = true;
  lifetime_.spawn(prefetchAndApplyReferral(), "referral activation");
}

void RootRouteController::setRecord(RootRouteRecord record) {
  // Stored before the signal, because directly connected slots read the new value through
  // record().
  record_ = std::move(record);
  emit recordChanged();
}

void RootRouteController::setFallback() {
  RootRouteRecord r;
  r.route = RootRouteState::main;
  r.serviceUnreachable = true;
  r.referralPrefetchStarted = record_.referralPrefetchStarted;
  setRecord(std::move(r));
}

}  // namespace tovrin
