/*
 * Keeps the state behind a profile screen and carries out its account, device and code actions.
 * Free functions turn that state into display text, while the controller owns one ProfileState and
 * announces most edits through update(), which emits changed(). start() subscribes to access
 * updates and runs loadData(), which shows cached data first and then spawns the network refresh
 * and the local presentation. The loading flag has to be cleared before that refresh, which
 * returns at once while it is set. Failures end as a snack bar message, a state flag or a log
 * line, and follow-up work after a successful action fails separately from the action.
 */
#include "feature/profile/profile_controller.h"

#include <QSet>

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/storage/preferences_store.h"
#include "common/text/text.h"
#include "common/utils/app_update_url_utils.h"
#include "common/utils/url_launcher.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/repository/billing_repository.h"
#include "data/repository/subscription_repository.h"
#include "data/repository/token_storage.h"
#include "data/services/access_update_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/profile/profile_texts.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace tovrin {

namespace {

// 100 times 365 days, compared inclusively: a record of exactly 36500 days already counts.
constexpr std::int64_t kLifetimeDays = 36500;
// Exclusive bound: 999 extra days are still named in the success text, 1000 are not.
constexpr std::int64_t kMaxShownExtraDays = 1000;

// Tests presence, not value: a limit of 0 in the state still wins over the access record's limit.
std::optional<std::int64_t> effectiveLimit(const ProfileState& s) {
  if (s.deviceLimit) return s.deviceLimit;
  if (s.access) return s.access->deviceLimit;
  return std::nullopt;
}

// Both flags must sit on the same device. A current device next to a different primary one gives
// false, as does an empty list.
bool isPrimaryAndCurrent(const std::vector<AuthDevice>& devices) {
  return std::any_of(devices.begin(), devices.end(), [](const AuthDevice& d) { return d.isCurrent && d.isPrimary; });
}

// Waits for every task, but gives up at the first failure.
QCoro::Task<void> allOrFirstFailure(std::vector<Future<void>> futures) {
  // The callbacks can run after this coroutine has ended on a first failure, so each holds its own
  // copy of the completer and a share of the counter instead of references to locals.
  Completer<void> out;
  auto left = std::make_shared<std::size_t>(futures.size());
  // With no tasks no callback would ever run, and the await below would hang.
  if (futures.empty()) out.complete();
  for (auto& f : futures) {
    f.onReadyWith([out, left](const Future<void>& ready) mutable {
      // Tasks that end after the first failure have nothing left to report; their results and
      // errors are dropped here.
      if (out.isCompleted()) return;
      try {
        // get() rethrows a task's failure, which sends it to the handler below.
        ready.get();
        // Three successful tasks take the counter 3, 2, 1, 0, and the last one completes the wait.
        // A failure leaves the counter alone, so it cannot reach 0 afterwards.
        if (--*left == 0) out.complete();
      } catch (...) {
        out.completeError(std::current_exception());
      }
    });
  }
  co_await out.future();
}

}  // namespace

namespace profile {

// " anna  maria lee" gives "AM": runs of whitespace split as one separator and words after the
// second are ignored.
QString initials(const std::optional<QString>& name) {
  const QString trimmed = text::trim(name.value_or(QString()));
  const QStringList words = trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QString out;
  for (int i = 0; i < std::min<qsizetype>(2, words.size()); ++i) out += words[i].left(1).toUpper();
  return out.isEmpty() ? QStringLiteral("?") : out;
}

QString shownName(const std::optional<QString>& name, const QString& fallback) {
  const QString trimmed = text::trim(name.value_or(QString()));
  return trimmed.isEmpty() ? fallback : trimmed;
}

QString formatAppVersion(const QString& version, const QString& build) {
  const QString v = text::trim(version);
  const QString b = text::trim(build);
  return b.isEmpty() ? v : v + QStringLiteral(" (") + b + u')';
}

// A missing duration counts as 0 days and so does not qualify.
bool isLifetime(const MobileAccess& access) {
  return access.durationDays.value_or(0) >= kLifetimeDays && access.status == u"active";
}

// The lifetime test is a second way in: such a record counts even when isActive() says no for this
// moment.
bool isActiveAccess(const std::optional<MobileAccess>& access, Instant now) {
  if (!access) return false;
  return access->isActive(now) || isLifetime(*access);
}

// An unknown count stays a dash here, whereas deviceSummary() falls back to the length of the
// loaded list.
std::optional<QString> deviceCountBadge(std::optional<std::int64_t> count, std::optional<std::int64_t> limit) {
  if (!limit || *limit < 1) return std::nullopt;
  const QString shownCount = count ? QString::number(*count) : QStringLiteral("\u2014");
  return shownCount + u'/' + QString::number(*limit);
}

// With 2 devices and a limit of 5 this gives "2/5"; without a positive limit it gives just "2".
QString deviceSummary(const ProfileState& s) {
  const std::int64_t count = s.deviceCount.value_or(static_cast<std::int64_t>(s.devices.size()));
  const std::int64_t limit = effectiveLimit(s).value_or(0);
  if (limit < 1) return QString::number(count);
  return QString::number(count) + u'/' + QString::number(limit);
}

// An unknown limit refuses the addition. With a limit of 5, a count of 4 allows one more and a
// count of 5 does not.
bool canAddDevice(const ProfileState& s) {
  const auto limit = effectiveLimit(s);
  if (!limit || *limit <= 0) return false;
  return s.deviceCount.value_or(static_cast<std::int64_t>(s.devices.size())) < *limit;
}

// Takes the first non-blank of marketing name and model, then a readable platform name. A platform
// not listed here is returned as it came.
QString deviceTitle(const AuthDevice& device) {
  for (const auto& candidate : {device.marketingName, device.model}) {
    if (candidate && !text::trim(*candidate).isEmpty()) return text::trim(*candidate);
  }
  const QString p = device.platform;
  if (p == u"android") return QStringLiteral("Android");
  if (p == u"ios") return QStringLiteral("iPhone / iPad");
  if (p == u"macos") return QStringLiteral("macOS");
  if (p == u"windows") return QStringLiteral("Windows");
  if (p == u"linux") return QStringLiteral("Linux");
  return p;
}

// The date follows the chosen language's short format, but the time is 24-hour in both, so an
// English text can pair a US date with 17:05.
QString formatDateTime(Instant at, bool russian) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millis()).toLocalTime();
  const QLocale locale(russian ? QLocale::Russian : QLocale::English, russian ? QLocale::Russia : QLocale::UnitedStates);
  return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
         local.time().toString(QStringLiteral("HH:mm"));
}

QString deviceMeta(const AuthDevice& device, const ProfileTexts& texts, bool russian) {
  QStringList items;
  // A device without a last-seen time shows its creation time; with neither, the "no data" text
  // takes the place.
  const auto seen = device.lastSeenAt ? device.lastSeenAt : device.createdAt;
  items << (seen ? formatDateTime(*seen, russian) : texts.noData);
  const QString version = text::trim(device.appVersion.value_or(QString()));
  if (!version.isEmpty()) items << QStringLiteral("Tovrin ") + device.platform.toUpper() + QStringLiteral(" v") + version;
  return items.join(QStringLiteral("  \u2022  "));
}

// For a period of 10 days with 6 left the result is 0.6. A moment before the start would give more
// than 1 and one after the end less than 0, hence the clamp.
std::optional<double> remainingShare(std::optional<Instant> start, Instant end, Instant now) {
  if (!start || !(end > *start)) return std::nullopt;
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(end - *start).count();
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
  // A period shorter than a second passes the first check but truncates to 0 whole seconds, which
  // must not become the divisor.
  if (total <= 0) return std::nullopt;
  return std::clamp(static_cast<double>(left) / static_cast<double>(total), 0.0, 1.0);
}

// A missing date loses to a present one; the result is empty only when both are.
std::optional<Instant> latestDate(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// The pattern is the same in both languages, unlike the date in formatDateTime().
QString formatDate(Instant at) {
  return QDateTime::fromMSecsSinceEpoch(at.millis()).toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString referralSuccess(const ReferralApplyResult& result, const AppLocalizations& l10n) {
  const QString referrer = text::trim(result.referrerName.value_or(QString()));
  // The detailed text needs both a positive reward and a non-blank referrer name; with either one
  // absent the general text is used.
  if (result.rewardDays.value_or(0) > 0 && !referrer.isEmpty()) return l10n.referralAppliedDaysFrom(*result.rewardDays, referrer);
  return kProfileTexts.of(l10n).referralApplied;
}

// 30 days are named in the text; a missing value, 0 or 1000 gives the general success text.
QString promoSuccess(std::optional<std::int64_t> extraDays, const AppLocalizations& l10n) {
  if (extraDays && *extraDays > 0 && *extraDays < kMaxShownExtraDays) return l10n.promoAppliedDays(*extraDays);
  return kProfileTexts.of(l10n).promoApplied;
}

}  // namespace profile

// Stores what it is given and starts no request; loading begins with start().
ProfileController::ProfileController(ProfileDeps deps, std::optional<MobileAccess> access,
                                     bool hideSubscriptionFeatures, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), hideSubscriptionFeatures_(hideSubscriptionFeatures) {
  state_.access = std::move(access);
  // Taken with the opener's record: home's own read of the access may land only after the push.
  accessOutdated_ = deps_.access.accessOutdated();
}

ProfileController::~ProfileController() {
  // The coroutines end first, so that none resumes on a controller that is being torn down.
  lifetime_.end();
  accessUpdates_.cancel();
  // An open connected period counts, without touching the state.
  if (state_.connectedSince && state_.preferencesLoaded) writeTotal(connectedMsNow());
}

const ProfileTexts& ProfileController::texts() const { return kProfileTexts.of(deps_.localization.localizations()); }

// Runs the change and then emits changed() once, so fields that belong together should be set in
// one call; otherwise listeners see a half-updated state in between.
void ProfileController::update(const std::function<void(ProfileState&)>& change) {
  change(state_);
  emit changed();
}

void ProfileController::start() {
  // A second call would replace the subscription and run another first load.
  if (started_) return;
  started_ = true;
  // The subscription is the controller's and ends with it.
  accessUpdates_ = deps_.accessUpdates.stream().listen(
      [this](const MobileAccess& access) { applyExternalAccessUpdate(access); });
  lifetime_.spawn(loadData(), "profile load");
}

// Writes state_ without emitting, so callers run it inside update(). The social username takes
// precedence over the Telegram one as the account identifier.
void ProfileController::applyProfile(const AuthProfile& profile) {
  state_.displayName = profile.displayName;
  state_.authProvider = profile.authProvider;
  state_.accountIdentifier = profile.socialUsername ? profile.socialUsername : profile.telegramUsername;
}

// Also used as a reload after access updates, linking and pairing. It returns once the cached data
// is shown; the refresh and the presentation run on their own, so awaiting this does not wait for
// fresh data.
ScopedTask<void> ProfileController::loadData() {
  if (!state_.access) {
    // Opened without its opener's record (a link): the record last seen for this account, until
    // an access update brings a newer one.
    std::optional<MobileAccess> cached;
    try {
      cached = co_await deps_.access.getCachedAccess();
    } catch (...) {
      cached.reset();
    }
    // Access is tested again because an update may have arrived during the await, and the older
    // cached record must not replace it.
    if (cached && !state_.access) update([&](ProfileState& s) { s.access = *cached; });
  }
  bool failed = false;
  try {
    const AuthProfile profile = co_await deps_.auth.getCachedProfile();
    update([&](ProfileState& s) {
      applyProfile(profile);
      s.deviceCount = profile.deviceCount;
      // Without a limit in either the profile or the access record the field is cleared, whereas
      // the network refresh keeps the value it had.
      s.deviceLimit = profile.deviceLimit ? profile.deviceLimit : (s.access ? s.access->deviceLimit : std::nullopt);
      s.loading = false;
    });
  } catch (...) {
    failed = true;
  }
  // loading has to end on failure too: while it is set, refreshProfileSilently() returns at once
  // and VPN changes are ignored.
  if (failed) update([](ProfileState& s) { s.loading = false; });
  // Forced, so that a reload shortly after another refresh is not swallowed by the throttle.
  lifetime_.spawn(refreshProfileSilently(true), "profile refresh");
  lifetime_.spawn(loadLocalPresentation(), "profile presentation");
}

// Can run again during an open connected period. The stored total leaves that period out and
// onConnected() keeps the existing start, so the time is not counted twice.
ScopedTask<void> ProfileController::loadLocalPresentation() {
  try {
    const model::VpnState vpn = deps_.vpnState ? deps_.vpnState() : model::VpnState::disconnected;
    const std::int64_t total = deps_.preferences.getInt(QString::fromLatin1(kTotalConnectedKey)).value_or(0);
    update([&](ProfileState& s) {
      s.appVersionLabel = profile::formatAppVersion(deps_.appVersion, deps_.buildNumber);
      s.preferencesLoaded = true;
      s.totalConnectedMs = total;
      s.lastVpnState = vpn;
    });
    // lastVpnState was just set directly, so a later report of the same state would be ignored as
    // a repeat; an already running connection has to start its period here.
    if (vpn == model::VpnState::connected) onConnected();
  } catch (...) {
    // The footer then shows no version and the total starts at 0.
  }
  co_return;
}

// One refresh runs at a time, forced or not; force skips just the throttle.
ScopedTask<void> ProfileController::refreshProfileSilently(bool force) {
  if (state_.loading || state_.refreshingProfile) co_return;
  const auto monotonicNow = deps_.clock.monotonic();
  // After a refresh at 100 s, an unforced call at 110 s is dropped and one at 115 s goes through.
  // Device reloads and account linking also move this reading.
  if (!force && state_.lastProfileRefreshAt && monotonicNow - *state_.lastProfileRefreshAt < kRefreshThrottle) {
    co_return;
  }
  emit clearRefreshError();
  update([](ProfileState& s) { s.refreshingProfile = true; });

  // The requests are turned into futures before anything is awaited, so they overlap instead of
  // queueing behind each other.
  auto profile = toFuture(deps_.auth.syncProfileFromMe());
  auto devices = toFuture(deps_.auth.getDevices());
  std::optional<Future<MobileSubscriptionHistory>> history;
  if (!hideSubscriptionFeatures_) history = toFuture(deps_.billing.getHistory());
  std::vector<Future<void>> all;
  // Counts requests still running. A first failure or the timeout ends the wait but not the
  // requests, and isIdle() must still see them. The callback shares ownership of the counter, so
  // it stays valid even after the controller is gone.
  const auto asVoid = [counter = requestsInFlight_](auto future) -> Future<void> {
    ++*counter;
    future.onReady([counter] { --*counter; });
    // The future is passed as a parameter, which the coroutine keeps in its own frame. A capture
    // would belong to the temporary lambda and be gone by the time the coroutine resumes.
    return toFuture([](decltype(future) f) -> QCoro::Task<void> { co_await f; }(future));
  };
  all.push_back(asVoid(profile));
  all.push_back(asVoid(devices));
  if (history) all.push_back(asVoid(*history));

  bool failed = false;
  try {
    // One limit covers the requests together, not each by itself.
    co_await withTimeout(allOrFirstFailure(std::move(all)), kRefreshTimeout, deps_.timers);
  } catch (...) {
    failed = true;
  }
  if (!failed) {
    // Reading the results does not block or throw here: the wait succeeds only after each request
    // has succeeded.
    const AuthProfile p = profile.get();
    const std::vector<AuthDevice> list = devices.get();
    update([&](ProfileState& s) {
      applyProfile(p);
      // The count comes from the list just read, not from the profile, so the two cannot disagree
      // on screen.
      s.deviceCount = static_cast<std::int64_t>(list.size());
      s.deviceLimit = p.deviceLimit ? p.deviceLimit : s.deviceLimit;
      s.devices = list;
      s.isPrimaryDevice = isPrimaryAndCurrent(list);
      if (history) {
        const MobileSubscriptionHistory h = history->get();
        s.latestPaidAccessEndsAt = h.latestPaidAccessEndsAt();
        // The last paid subscription is taken over only when there is no active access for it to
        // stand behind.
        if (!s.access || !s.access->isActive(now())) s.lastSubscription = h.lastSubscription;
      }
      s.profileLoaded = true;
      s.refreshFailed = false;
    });
  } else {
    AppLogger::warning("Profile refresh failed");
    // Only the flag changes; the profile and devices from an earlier load stay in the state.
    update([](ProfileState& s) { s.refreshFailed = true; });
    emit refreshFailed();
  }
  // Done after a failed refresh as well, and while refreshingProfile is still set, so no second
  // refresh can start during this read.
  if (accessOutdated_) co_await readOutdatedAccess();
  update([&](ProfileState& s) {
    s.refreshingProfile = false;
    // Stamped after failures too, so an unforced retry within the throttle time is dropped while a
    // forced one is not.
    s.lastProfileRefreshAt = deps_.clock.monotonic();
  });
}

ScopedTask<void> ProfileController::readOutdatedAccess() {
  std::optional<MobileAccess> fresh;
  try {
    fresh = co_await deps_.access.refreshAccess();
  } catch (const std::exception& error) {
    // Best effort, as after the code: the next refresh tries again.
    AppLogger::warning("Access not read again after a code", {{"error", error.what()}});
  }
  // Without a record the flag stays set, which is what makes the next refresh try again.
  if (!fresh) co_return;
  accessOutdated_ = false;
  update([&](ProfileState& s) {
    s.access = fresh;
    if (fresh->isActive(now())) s.lastSubscription.reset();
  });
}

void ProfileController::applyExternalAccessUpdate(const MobileAccess& access) {
  // The pushed record replaces the outdated one, so the extra read during the next refresh is no
  // longer needed.
  accessOutdated_ = false;
  update([&](ProfileState& s) {
    s.access = access;
    if (access.isActive(now())) s.lastSubscription.reset();
  });
  lifetime_.spawn(loadData(), "profile reload");
}

// Swaps the record alone: the last subscription, the history's paid end and the outdated flag stay
// as they were, and nothing is reloaded.
void ProfileController::setAccess(const MobileAccess& access) {
  update([&](ProfileState& s) { s.access = access; });
}

void ProfileController::applyPurchasedAccess(const MobileAccess& access) {
  update([&](ProfileState& s) {
    s.access = access;
    s.lastSubscription.reset();
  });
}

void ProfileController::applyReactivatedAccess(const MobileAccess& access) {
  update([&](ProfileState& s) {
    s.access = access;
    s.lastSubscription.reset();
    s.latestPaidAccessEndsAt.reset();
  });
}

void ProfileController::onApplicationActive(bool active) {
  if (!active) {
    state_.wasInBackground = true;
    return;
  }
  // Becoming active without having been in the background first, as on opening, triggers no
  // refresh.
  if (!state_.wasInBackground) return;
  state_.wasInBackground = false;
  lifetime_.spawn(refreshProfileSilently(false), "profile refresh");
}

void ProfileController::onVpnStateChanged(model::VpnState vpn) {
  // Changes during loading can be dropped because loadLocalPresentation() reads the current VPN
  // state once loading is over.
  if (state_.loading || state_.lastVpnState == vpn) return;
  const auto previous = state_.lastVpnState;
  state_.lastVpnState = vpn;
  if (vpn == model::VpnState::connected) {
    // Only entering and leaving the connected state matters for the total; moves between other
    // states just update lastVpnState.
    onConnected();
  } else if (previous == model::VpnState::connected) {
    onDisconnected();
  }
}

void ProfileController::onConnected() {
  // An open period keeps its original start, so a repeated call does not lose the time already
  // passed.
  if (!state_.connectedSince) state_.connectedSince = deps_.clock.monotonic();
  if (!connectedTicker_.isActive()) {
    // The handle is the controller's: the ticker ends with it.
    connectedTicker_ = deps_.timers.startPeriodic(kConnectedTick, [this] { emit changed(); });
  }
}

// With 60000 ms stored and a period opened 5 s ago this returns 65000. The stored total is not
// changed by reading.
std::int64_t ProfileController::connectedMsNow() const {
  if (!state_.connectedSince) return state_.totalConnectedMs;
  // The monotonic reading never goes back, but a negative amount must never count.
  const auto elapsed = deps_.clock.monotonic() - *state_.connectedSince;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return state_.totalConnectedMs + std::max<std::int64_t>(0, ms);
}

void ProfileController::onDisconnected() {
  if (state_.connectedSince) {
    // The period must be folded in before connectedSince is reset, since connectedMsNow() relies
    // on it.
    state_.totalConnectedMs = connectedMsNow();
    // Until the preferences are loaded the total in memory starts from 0, and writing it would
    // erase the stored one.
    if (state_.preferencesLoaded) writeTotal(state_.totalConnectedMs);
    state_.connectedSince.reset();
  }
  connectedTicker_.cancel();
  emit changed();
}

void ProfileController::writeTotal(std::int64_t total) noexcept {
  // Kept for no screen, written from the destructor and from a VPN state change: a disk that
  // refuses it costs the total, never the close or the stop.
  (void)deps_.preferences.trySet(QString::fromLatin1(kTotalConnectedKey), Json(total), "profile connected total");
}

void ProfileController::showError(std::exception_ptr error, const QString& fallback) {
  emit snackRequested(localizeFailure(deps_.localization.localizations().isRussian(), error, fallback),
                      AppSnackKind::error);
}

// The name is taken by value because the coroutine may still need it after the caller's string is
// gone. A blank name ends here without a message.
ScopedTask<void> ProfileController::saveDisplayName(QString name) {
  name = text::trim(name);
  if (name.isEmpty()) co_return;
  update([](ProfileState& s) { s.savingDisplayName = true; });
  std::exception_ptr error;
  try {
    const QString stored = co_await deps_.auth.updateDisplayName(name);
    // Shows the name the repository returned, which may differ from the one typed.
    update([&](ProfileState& s) { s.displayName = stored; });
  } catch (...) {
    error = std::current_exception();
  }
  if (error) showError(error, texts().requestFailed);
  update([](ProfileState& s) { s.savingDisplayName = false; });
}

ScopedTask<void> ProfileController::logout() {
  // Signing out and deleting the account share this flag, so neither can start while the other
  // runs, and deleteDevice() refuses to start meanwhile.
  if (state_.deletingAccount) co_return;
  update([](ProfileState& s) { s.deletingAccount = true; });
  std::exception_ptr error;
  try {
    co_await deps_.auth.logout();
    emit returnToFirstRoute();
  } catch (...) {
    error = std::current_exception();
  }
  update([](ProfileState& s) { s.deletingAccount = false; });
  if (!error) co_return;
  // The disk kept the sign-out from happening: still signed in, and told so, to try again. The
  // failure ends here, said once; nothing above this has more to do with it.
  AppLogger::warning("Sign-out failed; still signed in", {{"error", describeException(error)}});
  showError(error, texts().requestFailed);
}

ScopedTask<void> ProfileController::deleteAccount() {
  if (state_.deletingAccount) co_return;
  update([](ProfileState& s) { s.deletingAccount = true; });
  std::exception_ptr error;
  try {
    co_await deps_.auth.deleteAccount();
    // Emitted only after the deletion succeeded; a failure shows a message and leaves the profile
    // open for another try.
    emit returnToFirstRoute();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    AppLogger::warning("Account deletion failed");
    showError(error, texts().requestFailed);
  }
  update([](ProfileState& s) { s.deletingAccount = false; });
}

// Free traffic counts as a reason to sync after linking and pairing, but not after a code.
// Failures pass through, so callers catch them; they also keep the record alive while they await,
// as it is held by reference.
ScopedTask<void> ProfileController::syncServers(const MobileAccess& access, bool alsoFreeTraffic) {
  const bool wanted = access.isActive(now()) || (alsoFreeTraffic && access.hasRemainingFreeTraffic());
  if (!wanted || !deps_.syncManagedServers) co_return;
  co_await deps_.syncManagedServers();
}

// The steps build on each other: the profile and access of the linked account first, then its
// server catalog, then the server list. If reading the profile or access fails, the linking
// failure message follows.
ScopedTask<void> ProfileController::afterAccountLinked() {
  bool failed = false;
  try {
    const AuthProfile profile = co_await deps_.auth.syncProfileFromMe();
    update([&](ProfileState& s) {
      applyProfile(profile);
      s.deviceCount = profile.deviceCount;
      if (profile.deviceLimit) s.deviceLimit = profile.deviceLimit;
      s.lastProfileRefreshAt = deps_.clock.monotonic();
    });
    const MobileAccess access = co_await deps_.access.refreshAccess();
    // Caught separately so that a failed catalog sync does not get reported as a failed link.
    try {
      co_await syncServers(access, true);
    } catch (...) {
      AppLogger::warning("Server catalog sync after linking failed");
    }
    if (deps_.fetchServers) deps_.fetchServers();
    update([&](ProfileState& s) { s.access = access; });
    co_await loadData();
  } catch (...) {
    failed = true;
  }
  if (failed) emit snackRequested(texts().linkFailed, AppSnackKind::error);
}

// Failures go to the caller. The state changes only after both reads succeed, so a failed second
// read leaves the old profile and list together.
ScopedTask<void> ProfileController::reloadDevices() {
  const AuthProfile profile = co_await deps_.auth.syncProfileFromMe();
  const std::vector<AuthDevice> list = co_await deps_.auth.getDevices();
  update([&](ProfileState& s) {
    applyProfile(profile);
    s.deviceCount = profile.deviceCount;
    // Order of preference: the fresh profile, the limit already known, then the access record's
    // limit.
    s.deviceLimit = profile.deviceLimit ? profile.deviceLimit
                                        : (s.deviceLimit ? s.deviceLimit : (s.access ? s.access->deviceLimit : std::nullopt));
    s.devices = list;
    s.isPrimaryDevice = isPrimaryAndCurrent(list);
    s.lastProfileRefreshAt = deps_.clock.monotonic();
  });
  emit devicesChanged();
}

namespace {

// Names the kind of attempt for the lifetime scope, so that a newer device addition supersedes the
// older one and nothing else.
enum class DeviceFollow { join };

}  // namespace

ScopedTask<void> ProfileController::followDeviceAddition() {
  // A newer addition takes over the looking.
  co_await bindAttempt(lifetime_.beginAttempt(DeviceFollow::join));
  // Compares ids, not counts: if one device is unlinked while another joins, the count stays equal
  // but the new id is still noticed.
  QSet<QString> known;
  for (const AuthDevice& d : state_.devices) known.insert(d.id);
  for (int check = 0; check < kDeviceJoinChecks; ++check) {
    // The first look comes at once, so ten looks have nine pauses of 2 s: 18 s plus the time of
    // the requests.
    if (check > 0) co_await deps_.timers.sleep(kDeviceJoinInterval);
    try {
      co_await reloadDevices();
    } catch (...) {
      continue;  // the sheet keeps the list it has; the next look may do better
    }
    for (const AuthDevice& d : state_.devices) {
      if (!known.contains(d.id)) co_return;
    }
  }
}

ScopedTask<void> ProfileController::deleteDevice(AuthDevice device) {
  // One unlinking at a time, and none while the account is being signed out or deleted.
  if (state_.deletingAccount || state_.deletingDeviceId || !device.canDelete) co_return;
  update([&](ProfileState& s) { s.deletingDeviceId = device.id; });
  emit devicesChanged();
  std::exception_ptr deleteError;
  try {
    co_await deps_.auth.deleteDevice(device.id);
  } catch (...) {
    deleteError = std::current_exception();
  }
  if (deleteError) {
    showError(deleteError, texts().requestFailed);
  } else {
    // The device is gone whatever the reload says; the reload only brings the list up to date.
    emit snackRequested(texts().deviceDeleted, AppSnackKind::success);
    try {
      co_await reloadDevices();
    } catch (...) {
      AppLogger::warning("Device list reload after unlinking failed");
    }
  }
  // Cleared after the reload, so the device stays marked until the list without it has had a
  // chance to arrive.
  update([](ProfileState& s) { s.deletingDeviceId.reset(); });
  emit devicesChanged();
}

ScopedTask<void> ProfileController::refreshAfterDevicePairing() {
  bool failed = false;
  try {
    const MobileAccess access = co_await deps_.access.refreshAccess();
    update([&](ProfileState& s) { s.access = access; });
    try {
      co_await syncServers(access, true);
    } catch (...) {
      AppLogger::warning("Server catalog sync after pairing failed");
    }
    if (deps_.fetchServers) deps_.fetchServers();
    co_await loadData();
  } catch (...) {
    failed = true;
  }
  // The reload waits until after the handler because co_await is not allowed inside a catch block.
  // It still shows what is cached and forces a refresh.
  if (failed) co_await loadData();
}

// Both attempts use the same code, the referral service first. An empty code ends here without a
// message.
ScopedTask<void> ProfileController::applyCode(QString code, QString displayName) {
  code = text::trim(code);
  displayName = text::trim(displayName);
  if (code.isEmpty()) co_return;

  // Referral attempt; a code the service does not know as one goes on as a promo code.
  bool tryPromo = false;
  std::exception_ptr error;
  std::optional<ReferralApplyResult> referral;
  try {
    referral = co_await deps_.referral.applyReferral(code);
  } catch (const MobileApiException& e) {
    if (e.code() == u"REFERRAL_NOT_FOUND") {
      tryPromo = true;
    } else {
      // Any other answer from the service is final: the code is not tried as a promo code and this
      // error is shown.
      error = std::current_exception();
    }
  } catch (...) {
    // A failure that is not a service answer says nothing about the code, so the promo attempt
    // still goes ahead.
    tryPromo = true;
  }
  if (referral) {
    std::optional<MobileAccess> access;
    try {
      access = co_await deps_.access.refreshAccess();
    } catch (...) {
      AppLogger::warning("Access refresh after a referral code failed");
      // Marked in the repository as well as in this controller, since a profile opened later takes
      // its own flag from there.
      deps_.access.markAccessOutdated();
    }
    // Access may be empty here: the referral has taken effect, and the success message follows
    // even if the new access could not be read.
    co_await afterCodeApplied(access, displayName);
    emit snackRequested(profile::referralSuccess(*referral, deps_.localization.localizations()), AppSnackKind::success);
    co_return;
  }
  if (!tryPromo) {
    showError(error, texts().promoFailed);
    co_return;
  }

  // Promo attempt.
  std::optional<PromoApplyResult> promo;
  try {
    promo = co_await deps_.access.redeemPromo(code, displayName);
  } catch (...) {
    error = std::current_exception();
  }
  if (!promo) {
    showError(error, texts().promoFailed);
    co_return;
  }
  co_await afterCodeApplied(promo->access, displayName);
  emit snackRequested(profile::promoSuccess(promo->extraDays, deps_.localization.localizations()), AppSnackKind::success);
}

ScopedTask<void> ProfileController::afterCodeApplied(std::optional<MobileAccess> access, QString displayName) {
  // The code took effect: what follows only brings the profile up to date, and its failures are
  // logged, never reported as a failure of the code.
  try {
    co_await deps_.tokens.writeDisplayName(displayName);
  } catch (...) {
    AppLogger::warning("Display name not stored after a code");
  }
  if (access) {
    try {
      co_await syncServers(*access, false);
    } catch (...) {
      AppLogger::warning("Server catalog sync after a code failed");
    }
  }
  if (deps_.fetchServers) deps_.fetchServers();
  // Makes the next refresh read the access. Until then the previous record stays in the state.
  if (!access) accessOutdated_ = true;
  update([&](ProfileState& s) {
    if (access) s.access = access;
    s.displayName = displayName;
  });
}

// Refreshes the remote configuration before resolving the download address, falling back to the
// cached one when the fetch fails.
ScopedTask<void> ProfileController::rateApp() {
  if (deps_.remoteConfig) {
    // A local share keeps the service alive across the awaits below.
    std::shared_ptr<RemoteConfigService> config = deps_.remoteConfig;
    bool fetched = false;
    try {
      co_await config->fetchConfig();
      fetched = true;
    } catch (...) {
    }
    if (!fetched) {
      try {
        co_await config->fetchCachedConfig();
      } catch (...) {
        // The download address then comes from what the configuration last left.
      }
    }
  }
  const QUrl url(deps_.updateUrls.resolve(QString(), QString()), QUrl::StrictMode);
  // An address that does not parse strictly, or has no scheme, ends the call without a message.
  if (!url.isValid() || url.scheme().isEmpty()) co_return;
  try {
    // A throw from the policy check skips the launch and ends in the same log line as a failed
    // launch.
    ExternalUrlPolicy::check(url);
    co_await deps_.launcher.launchExternal(url);
  } catch (...) {
    AppLogger::warning("Download page not opened");
  }
}

}  // namespace tovrin
