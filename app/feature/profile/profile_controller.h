#pragma once

#include "common/async/broadcast.h"
#include "common/theme/app_snack_style.h"
#include "common/time/clock.h"
#include "data/model/vpn_state.h"
#include "data/repository/auth_models.h"
#include "data/repository/billing_records.h"
#include "data/repository/mobile_access.h"
#include "data/repository/referral_repository.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class AccessUpdateService;
class AppUpdateUrlUtils;
class AuthRepository;
class BillingRepository;
class LocalizationScope;
class PreferencesStore;
class RemoteConfigService;
class SubscriptionRepository;
class TokenStorage;
class UrlLauncher;
class AppLocalizations;
struct ProfileTexts;

// What the profile is built on; everything outlives the screen.
struct ProfileDeps {
  AuthRepository& auth;
  SubscriptionRepository& access;
  BillingRepository& billing;
  ReferralRepository& referral;
  TokenStorage& tokens;
  AccessUpdateService& accessUpdates;
  PreferencesStore& preferences;
  UrlLauncher& launcher;
  AppUpdateUrlUtils& updateUrls;
  const LocalizationScope& localization;
  Clock& clock;
  Timers& timers;
  // The process's remote-configuration service; null: none.
  std::shared_ptr<RemoteConfigService> remoteConfig;
  QString appVersion;
  QString buildNumber;
  // The VPN state now; empty: disconnected.
  std::function<model::VpnState()> vpnState;
  // The managed server catalog sync; empty: nothing to sync.
  std::function<QCoro::Task<void>()> syncManagedServers;
  // Asks the server list to reload; may be empty.
  std::function<void()> fetchServers;
};

// Every field the profile screen and its sheets read and write.
struct ProfileState {
  bool loading = true;
  bool deletingAccount = false;
  bool savingDisplayName = false;
  bool refreshingProfile = false;
  bool profileLoaded = false;
  // The last refresh failed; until one succeeds the details show the failure, not a skeleton.
  bool refreshFailed = false;
  bool wasInBackground = false;
  bool isPrimaryDevice = false;
  std::optional<QString> displayName;
  QString authProvider = QStringLiteral("anonymous");
  std::optional<QString> accountIdentifier;
  QString appVersionLabel;
  std::optional<MobileAccess> access;
  std::optional<MobilePaidSubscription> lastSubscription;
  std::optional<Instant> latestPaidAccessEndsAt;
  std::optional<std::int64_t> deviceCount;
  std::optional<std::int64_t> deviceLimit;
  std::vector<AuthDevice> devices;
  std::optional<QString> deletingDeviceId;
  bool preferencesLoaded = false;
  std::int64_t totalConnectedMs = 0;
  // Monotonic readings: a change of the wall clock moves neither.
  std::optional<std::chrono::microseconds> connectedSince;
  std::optional<std::chrono::microseconds> lastProfileRefreshAt;
  std::optional<model::VpnState> lastVpnState;

  bool canManageDevicePairings() const { return profileLoaded && isPrimaryDevice; }
};

// Pure rules of what the profile shows.
namespace profile {
// First letters of the first two words in upper case; "?" for no name.
QString initials(const std::optional<QString>& name);
// The trimmed name, or `fallback` when it is blank.
QString shownName(const std::optional<QString>& name, const QString& fallback);
// "1.4.2 (57)", or the version alone without a build number.
QString formatAppVersion(const QString& version, const QString& build);
// Active, or a lifetime record (at least 36500 days, status exactly "active").
bool isActiveAccess(const std::optional<MobileAccess>& access, Instant now);
bool isLifetime(const MobileAccess& access);
// "2/5", "—/5"; none without a positive limit.
std::optional<QString> deviceCountBadge(std::optional<std::int64_t> count, std::optional<std::int64_t> limit);
QString deviceSummary(const ProfileState& state);
bool canAddDevice(const ProfileState& state);
QString deviceTitle(const AuthDevice& device);
QString formatDateTime(Instant at, bool russian);
QString deviceMeta(const AuthDevice& device, const ProfileTexts& texts, bool russian);
// Share of the period left, 0..1; none without a start or when the end is not after it.
std::optional<double> remainingShare(std::optional<Instant> start, Instant end, Instant now);
std::optional<Instant> latestDate(std::optional<Instant> a, std::optional<Instant> b);
QString formatDate(Instant at);
// The success text of an applied referral or promo code.
QString referralSuccess(const ReferralApplyResult& result, const AppLocalizations& l10n);
QString promoSuccess(std::optional<std::int64_t> extraDays, const AppLocalizations& l10n);
}  // namespace profile

enum class ProfileHeroTone { active, neutral, warning };

// The profile's state and the work behind its controls. No widget code: the screen shows
// dialogs and sheets and calls in here with the answers; every coroutine stops silently once
// the controller is gone.
class ProfileController final : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kRefreshThrottle = std::chrono::seconds(15);
  static constexpr auto kRefreshTimeout = std::chrono::seconds(10);
  static constexpr auto kConnectedTick = std::chrono::seconds(1);
  // An approved device asks the service for its session every 3 s: ten looks two seconds apart
  // see it join, or give up when it never does (its owner closed it).
  static constexpr auto kDeviceJoinInterval = std::chrono::seconds(2);
  static constexpr int kDeviceJoinChecks = 10;
  static constexpr char kTotalConnectedKey[] = "profile_total_connected_ms";

  ProfileController(ProfileDeps deps, std::optional<MobileAccess> access, bool hideSubscriptionFeatures,
                    QObject* parent = nullptr);
  ~ProfileController() override;

  const ProfileState& state() const { return state_; }
  bool hideSubscriptionFeatures() const { return hideSubscriptionFeatures_; }
  const ProfileDeps& deps() const { return deps_; }
  Instant now() const { return deps_.clock.now(); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Subscriptions and the first load; called once after the screen's first frame.
  void start();
#ifndef Q_MOC_RUN
  ScopedTask<void> loadData();
  ScopedTask<void> refreshProfileSilently(bool force = false);
#endif
  void applyExternalAccessUpdate(const MobileAccess& access);
  void setAccess(const MobileAccess& access);
  // A bought access: shown, and the last paid subscription no longer matters.
  void applyPurchasedAccess(const MobileAccess& access);
  // After a reactivation: the new access, and neither the last paid subscription nor the latest
  // paid end of the history any more.
  void applyReactivatedAccess(const MobileAccess& access);
  // A message on the profile (the purchase roads report through it).
  void showSnackBar(const QString& text, AppSnackKind kind = AppSnackKind::info) { emit snackRequested(text, kind); }
  // The window went to the background (false) or came back (true).
  void onApplicationActive(bool active);
  void onVpnStateChanged(model::VpnState state);
  // No refresh request is on the wire (one that failed first ends the refresh, not the others).
  bool isIdle() const { return !state_.refreshingProfile && *requestsInFlight_ == 0; }
  // The connected total including the open period, in milliseconds.
  std::int64_t connectedMsNow() const;

#ifndef Q_MOC_RUN
  // Account.
  ScopedTask<void> saveDisplayName(QString name);
  ScopedTask<void> logout();
  ScopedTask<void> deleteAccount();
  ScopedTask<void> afterAccountLinked();

  // Devices.
  ScopedTask<void> deleteDevice(AuthDevice device);
  ScopedTask<void> reloadDevices();
  // A device approved from here joins the account only when it next asks the service, seconds
  // later: the list is read again until a new device is in it, for a bounded time. A failed read
  // is one look less, never an error.
  ScopedTask<void> followDeviceAddition();
  ScopedTask<void> refreshAfterDevicePairing();

  // Promo: tried as a referral code, then as a promo code.
  ScopedTask<void> applyCode(QString code, QString displayName);

  ScopedTask<void> rateApp();
#endif


 signals:
  void changed();
  // The device list or the unlinking in progress changed: an open devices sheet rebuilds.
  void devicesChanged();
  void snackRequested(QString text, AppSnackKind kind);
  // The refresh failed: the error snack bar with its retry, replacing every other one.
  void refreshFailed();
  // Closes the refresh error message if one is shown.
  void clearRefreshError();
  // Sign-out or deletion ended: back to the first route.
  void returnToFirstRoute();

 private:
  void update(const std::function<void(ProfileState&)>& change);
  void applyProfile(const AuthProfile& profile);
  void onConnected();
  void onDisconnected();
  void writeTotal(std::int64_t total) noexcept;
#ifndef Q_MOC_RUN
  ScopedTask<void> loadLocalPresentation();
  ScopedTask<void> syncServers(const MobileAccess& access, bool alsoFreeTraffic);
  ScopedTask<void> afterCodeApplied(std::optional<MobileAccess> access, QString displayName);
  ScopedTask<void> readOutdatedAccess();
#endif
  void showError(std::exception_ptr error, const QString& fallback);
  const ProfileTexts& texts() const;

  ProfileDeps deps_;
  bool hideSubscriptionFeatures_;
  ProfileState state_;
  Subscription accessUpdates_;
  TimerHandle connectedTicker_;
  bool started_ = false;
  // A code took effect but its access was not read: what the profile shows predates it, and the
  // next refresh reads the access too.
  bool accessOutdated_ = false;
  std::shared_ptr<int> requestsInFlight_ = std::make_shared<int>(0);
  LifetimeScope lifetime_;
};

}  // namespace tovrin
