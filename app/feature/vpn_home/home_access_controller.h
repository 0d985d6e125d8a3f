#pragma once

#include "widgets/trial_grant_promo_sheet.h"
#include "common/async/broadcast.h"
#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "common/theme/app_snack_style.h"
#include "common/time/clock.h"
#include "data/repository/mobile_access.h"
#include "data/repository/mobile_banners_repository.h"
#include "data/repository/referral_repository.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tovrin {

class AppUpdateUrlUtils;
class AuthRepository;
class LocalizationScope;
class PreferencesStore;
class SubscriptionAccessState;
class UrlLauncher;
class SubscriptionRepository;
class AccessUpdateService;
class WhatsNewDisplayState;

// What the purchase road is given when the home screen opens it.
struct HomePlansFlowRequest {
  // Whether the home screen is still there.
  std::function<bool()> isMounted;
  // A confirmed access record.
  std::function<void(const MobileAccess&)> onAccess;
  // The account now has active access.
  std::function<void()> onActiveAccess;
};
using HomePlansFlow = std::function<QCoro::Task<void>(HomePlansFlowRequest)>;

// The answers of the trial promo sheet (widgets/trial_grant_promo_sheet.h); none when it was
// closed otherwise. Runs in the scope of the caller, whose end ends it.
using HomeTrialPromoSheet =
    std::function<QCoro::Task<std::optional<TrialGrantPromoAction>>(LifetimeScope& caller, MobileAccess)>;

enum class SoftUpdateAction { update, later };

// What the access and banner parts of the home screen are built on; the root fills it.
struct HomeAccessDeps {
  SubscriptionRepository& subscriptions;
  AuthRepository& auth;
  SubscriptionAccessState& accessState;
  AccessUpdateService& accessUpdates;
  PreferencesStore& preferences;
  UrlLauncher& urlLauncher;
  // The inputs of the home screen: the version a soft update offers, the release-notes page.
  std::optional<QString> softUpdateVersion;
  std::optional<QString> whatsNewUrl;
  // Null: no server banners, no what's-new notice, no deferred referral.
  MobileBannersRepository* banners = nullptr;
  WhatsNewDisplayState* whatsNew = nullptr;
  // Applies a kept or matched invite code: the reward, or none when nothing was applied.
  std::function<QCoro::Task<std::optional<ReferralApplyResult>>()> applyPendingReferral;
  const AppUpdateUrlUtils* updateUrls = nullptr;
  QString appVersion;
  // The purchase road and the trial sheet of the profile feature; empty: nothing opens.
  HomePlansFlow plansFlow;
  HomeTrialPromoSheet trialPromoSheet;
};

// One banner of the strip: an access banner or a banner of the service.
struct HomeBannerItem {
  enum class Kind { subscriptionBlocked, expiring, trial, server };
  Kind kind = Kind::server;
  QString title;
  QString message;
  std::optional<MobileBanner> banner;
  // "system:<id>" or "server:<id>".
  QString key() const;
};

// The access record of the home screen and what follows from it (banners, plans flow, trial
// sheet), plus the banners of the service and the three one-time notices of the start-up.
// No widgets: the screen shows what it asks for through the presenter. Its coroutines end at
// their next wait once it is gone.
class HomeAccessController final : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kSoftUpdateSnooze = std::chrono::hours(4);
  static constexpr auto kWhatsNewDuration = std::chrono::seconds(10);
  static constexpr char kSoftUpdateDismissedKey[] = "soft_update_dismissed_at_ms";
  static constexpr char kScreen[] = "vpn_home";

  // What the screen does for the controller.
  class Presenter {
   public:
    virtual ~Presenter() = default;
    virtual void showSnack(const QString& text, AppSnackKind kind) = 0;
    virtual void showActionSnack(const QString& text, const QString& action, std::function<void()> onAction,
                                 std::chrono::milliseconds duration) = 0;
    virtual ScopedTask<std::optional<SoftUpdateAction>> askSoftUpdate(QString version) = 0;
    // The in-app page for a link (it hands the link to the browser); completes when it closes.
    virtual ScopedTask<void> openWebPage(QUrl url, QString title, QString source, Json logContext) = 0;
    virtual ScopedTask<bool> openExternal(QUrl url) = 0;
  };

  struct Hooks {
    // The home screen's catalog sync.
    std::function<ScopedTask<void>(bool force)> syncCatalog;
    // Fetch the server list again.
    std::function<void()> refetchServers;
    // The first access load ended.
    std::function<void()> onInitialized;
  };

  HomeAccessController(std::shared_ptr<const HomeAccessDeps> deps, Presenter& presenter, Hooks hooks,
                       const LocalizationScope& localization, Clock& clock, QObject* parent = nullptr);
  ~HomeAccessController() override;

  // Once after the first frame.
  void startUp(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl);
  // The root read the remote configuration again while home shows: a soft update or a what's-new
  // link that has not been offered on this screen is offered now. Before startUp: nothing (the
  // screen starts with the newest values).
  void setInputs(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl);

  const std::optional<MobileAccess>& access() const { return access_; }
  bool managedAccessInitialized() const { return managedAccessInitialized_; }
  bool hasSeenActiveSubscription() const { return hasSeenActiveSubscription_; }
  bool hasLinkedAccount() const { return hasLinkedAccount_; }
  bool isRefreshingAccess() const { return isRefreshingAccess_; }
  bool isPlansFlowRunning() const { return isPlansFlowRunning_; }
  const std::vector<MobileBanner>& serverBanners() const { return serverBanners_; }

  // The strip's items for this moment, access banners first.
  std::vector<HomeBannerItem> bannerItems() const;
  // A tap on an item.
  void tapItem(const HomeBannerItem& item);

  ScopedTask<void> initManagedAccessState();
  ScopedTask<void> initializeSubscriptionFromCache();
  ScopedTask<void> refreshSubscription();
  void applySubscriptionAccess(const MobileAccess& access);
  ScopedTask<void> handleExternalAccessUpdate(MobileAccess access);
  ScopedTask<void> showSubscriptionPlansFlow();
  ScopedTask<void> showTrialPromoSheet(MobileAccess access);
  QString formatTrialEndsAt(const MobileAccess& access) const;

  ScopedTask<void> loadServerBanners();
  ScopedTask<void> handleServerBannerTap(MobileBanner banner);
  ScopedTask<void> maybeShowWhatsNewSnackbar(std::optional<QString> url);
  ScopedTask<void> openWhatsNew(QString url);
  ScopedTask<void> maybeShowSoftUpdateDialog(QString version);
  ScopedTask<void> checkDeferredReferral();

  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Only "https" addresses with a host leave the application from the home screen.
  static std::optional<QUrl> httpsUrl(const QString& text);

 signals:
  void changed();

 private:
  bool russian() const;
  void setRefreshing(bool value);
  // Offers what was not offered yet: one soft update per version, one notice per what's-new link.
  void offer(const std::optional<QString>& softUpdateVersion, const std::optional<QString>& whatsNewUrl);

  std::shared_ptr<const HomeAccessDeps> deps_;
  Presenter& presenter_;
  Hooks hooks_;
  const LocalizationScope& localization_;
  Clock& clock_;
  Subscription accessUpdateSubscription_;

  std::optional<MobileAccess> access_;
  bool managedAccessInitialized_ = false;
  bool hasSeenActiveSubscription_ = false;
  bool hasLinkedAccount_ = false;
  bool isRefreshingAccess_ = false;
  bool isPlansFlowRunning_ = false;
  std::vector<MobileBanner> serverBanners_;
  bool started_ = false;
  QString offeredSoftUpdate_;
  QString offeredWhatsNew_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
