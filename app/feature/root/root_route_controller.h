#pragma once

#include "common/time/clock.h"
#include "common/theme/app_snack_style.h"
#include "data/services/remote_config/remote_config_service.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

// Compares dotted versions by their leading digits: "1.2" == "1.2.0", "1.10" > "1.9",
// "2.0-beta" == "2.0"; a segment without leading digits, or too large, counts 0.
class VersionComparator {
 public:
  static int compare(const QString& a, const QString& b);
  static std::vector<std::int64_t> normalize(const QString& version);
  static std::int64_t segmentToInt(const QString& segment);
};

enum class RootRouteState { loading, forceUpdate, main };

// What the root shows; replaced as a whole by every decision.
struct RootRouteRecord {
  static constexpr char kDefaultIosStoreUrl[] = "https://tovrin-connect.example/store/ios";
  static constexpr char kDefaultAndroidStoreUrl[] = "https://tovrin-connect.example/store/android";

  RootRouteState route = RootRouteState::loading;
  std::vector<RemoteConfigFile> legalFiles;
  bool reviewerEntry = false;
  std::optional<QString> softUpdateVersion;
  bool referralPrefetchStarted = false;
  QString forcedUpdateVersion;
  std::optional<QString> loginTitle;
  std::optional<QString> loginSubtitle;
  QString iosStoreUrl = QString::fromLatin1(kDefaultIosStoreUrl);
  QString androidStoreUrl = QString::fromLatin1(kDefaultAndroidStoreUrl);
  bool telegramLoginEnabled = false;
  bool googleLoginEnabled = true;
  bool appleLoginEnabled = true;
  bool emailLoginEnabled = false;
  bool reviewMode = false;
  bool openHome = false;
  std::optional<QString> whatsNewUrl;
  // No configuration could be read at all (neither cached nor fresh): the login screen says so and
  // offers to read it again, instead of quietly offering fewer ways to sign in.
  bool serviceUnreachable = false;

  bool operator==(const RootRouteRecord&) const = default;
};

// What this device remembers of its account, for the home-or-login decision without network.
struct CachedAccountFacts {
  std::optional<QString> displayName;
  QString authProvider = QStringLiteral("anonymous");
  bool cachedAccessHasHistory = false;
  bool hasSeenActiveSubscription = false;
};

struct ReferralActivationResult {
  std::optional<int> daysAdded;
};

// The session, access and catalog operations the route decision uses.
class RootRouteSources {
 public:
  virtual ~RootRouteSources() = default;
  // True when this device was paired with an account found by its screen fingerprint.
  virtual QCoro::Task<bool> tryPairDeferredDevice() = 0;
  virtual QCoro::Task<void> refreshAccess() = 0;
  virtual QCoro::Task<void> syncManagedServers() = 0;
  // True after a sign-out on this device.
  virtual QCoro::Task<bool> consumeSkipAutoBootstrap() = 0;
  virtual QCoro::Task<CachedAccountFacts> cachedAccount() = 0;
  // None when nothing was applied. Throws MobileApiException on other API errors.
  virtual QCoro::Task<std::optional<ReferralActivationResult>> applyPendingReferral() = 0;
  virtual QCoro::Task<void> stopVpn() = 0;
};

// Decides once per instance whether the root shows the forced update, the login or the home
// screen, from the cached or fresh remote configuration and the cached account.
class RootRouteController final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kFreshFetchTimeout{1500};
  // The deferred pairing match is waited for as long as a fresh configuration: on a network that
  // drops packets the first page must not wait for the request's own time-out.
  static constexpr std::chrono::milliseconds kDeferredPairingWait = kFreshFetchTimeout;
  static constexpr std::chrono::milliseconds kRecoveryFetchTimeout{400};
  static constexpr std::chrono::seconds kBackgroundRefreshTimeout{10};
  static constexpr std::chrono::milliseconds kCachedRouteDecisionTimeout{500};
  static constexpr std::chrono::seconds kVpnStopTimeout{3};

  RootRouteController(std::shared_ptr<RemoteConfigService> config, RootRouteSources& sources, QString appVersion, Timers& timers,
                      std::function<bool()> isRussian, QObject* parent = nullptr);

  const RootRouteRecord& record() const { return record_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

#ifndef Q_MOC_RUN
  // Runs once; later calls do nothing.
  ScopedTask<void> resolveRoute();
  // After the service could not be reached: reads the configuration again and, when it comes,
  // decides the route from it. One read at a time; a failure leaves the route as it is.
  ScopedTask<void> retryConfiguration();
#endif

  static bool isNetworkConfigError(std::exception_ptr error);

 signals:
  void recordChanged();
  void snackRequested(AppSnackKind kind, const QString& text);

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> decideRoute();
  ScopedTask<void> tryDeferredDevicePairing();
  ScopedTask<void> openHomeAfterLatePairing();
  ScopedTask<void> applyRouteForConfig(QString version, RemoteConfigData config);
  ScopedTask<void> refreshConfigInBackground(QString version, RemoteConfigData cached);
  ScopedTask<RemoteConfigData> fetchFreshConfig(std::chrono::milliseconds timeout);
  ScopedTask<RemoteConfigData> fetchConfigWithOneRecovery();
  ScopedTask<bool> shouldOpenHomeFromCache();
  ScopedTask<void> disconnectVpn();
  ScopedTask<void> prefetchAndApplyReferral();
#endif
  void setRecord(RootRouteRecord record);
  void setFallback();
  void startReferralPrefetchOnce(RootRouteRecord& record);

  // Shared with fetches that outlive their wait.
  std::shared_ptr<RemoteConfigService> config_;
  RootRouteSources& sources_;
  QString appVersion_;
  Timers& timers_;
  std::function<bool()> isRussian_;
  RootRouteRecord record_;
  bool started_ = false;
  // The first route is set; a pairing that ends after this re-decides home or login itself.
  bool routeDecided_ = false;
  // A deferred pairing joined this device to an account after the route stopped waiting for it.
  bool pairedLate_ = false;
  bool pairingWaitEnded_ = false;
  bool retrying_ = false;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
