#pragma once

#include "feature/profile/profile_cards.h"
#include "feature/profile/profile_controller.h"
#include "feature/profile/profile_sheets.h"
#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tovrin {

class CustomSnackBar;
class Navigator;
class ProfileReferralCard;
class SnackBarHost;

// The pages and flows of other features the profile opens. Each may be empty: its control
// then does nothing (or, for the pairing QR, nothing after the primary-device check).
struct ProfileRoutes {
  // The support diagnostics page, opened by the user.
  std::function<QWidget*()> supportDiagnostics;
  // The account-linking sheet; true once an account was linked.
  std::function<QCoro::Task<bool>()> linkAccount;
  // This device's pairing QR page; closes with true once a pairing was approved.
  std::function<QWidget*()> pairingQr;
  // The add-device choice and what it leads to, in the screen's scope; true when a device was
  // approved.
  std::function<QCoro::Task<bool>(LifetimeScope& caller)> addDevice;
  // The purchase roads; each reads and updates the profile through its controller.
  std::function<void(ProfileController&)> subscriptionCardTap;
  std::function<void(ProfileController&)> getAccess;
  std::function<void(ProfileController&)> renewSubscription;
};

// The profile: the hero card with the user and the access, the menu, the referral card and
// the version; the account sheet, the devices sheet, promo codes and the information page.
// `access` is the opener's access record; without one the profile starts from the cached record.
class ProfileScreen final : public QWidget {
  Q_OBJECT
 public:
  ProfileScreen(const UiContext& ui, Navigator& navigator, ProfileDeps deps, ProfileRoutes routes,
                std::optional<MobileAccess> access, bool hideSubscriptionFeatures = false, QWidget* parent = nullptr);
  ~ProfileScreen() override;

  ProfileController& controller() { return *controller_; }
  SnackBarHost& snackBars() { return *snackBars_; }
  const ProfileBodyModel& body() const { return body_; }
  ProfileHeroCard* heroCard() const { return hero_; }
  ProfileMenuCard* menuCard() const { return menu_; }
  ProfileReferralCard* referralCard() const { return referral_; }

  LifetimeScope& lifetimeScope() { return lifetime_; }

#ifndef Q_MOC_RUN
  // The flows, public for the purchase and history sheets that start them.
  ScopedTask<void> showPromoDialog(bool showHistory = false);
  ScopedTask<std::optional<bool>> showPromoHistorySheet();
  ScopedTask<void> openDevices();
  ScopedTask<void> showDeviceQrForPairing();
#endif

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void showRefreshError();
  void closeRefreshError();
  void returnToFirstRoute();
  const ProfileTexts& texts() const;
  bool russian() const;

#ifndef Q_MOC_RUN
  ScopedTask<void> openAccountSheet();
  ScopedTask<void> editDisplayName();
  ScopedTask<void> deleteAccount();
  ScopedTask<void> linkAccount();
  ScopedTask<void> deleteDevice(AuthDevice device);
  ScopedTask<void> addDevice();
  ScopedTask<void> openInformation();
  ScopedTask<void> openSupport();
  ScopedTask<void> openReferral(ReferralInfo info);
#endif
  void onAccessAction(AccessCardModel::Button button);

  const UiContext& ui_;
  Navigator& navigator_;
  ProfileRoutes routes_;
  std::unique_ptr<ProfileController> controller_;
  ProfileBodyModel body_;
  bool started_ = false;

  QLabel* title_;
  QToolButton* back_;
  QToolButton* accountButton_;
  QStackedWidget* stack_;
  QWidget* loadingSkeleton_;
  QScrollArea* scroll_;
  ProfileHeroCard* hero_;
  QWidget* detailsSkeleton_;
  QWidget* detailsError_;
  QLabel* detailsErrorText_;
  QPushButton* detailsRetry_;
  QWidget* menuReveal_;
  ProfileMenuCard* menu_;
  QWidget* referralReveal_;
  ProfileReferralCard* referral_;
  QPushButton* version_;
  SnackBarHost* snackBars_;
  QPointer<CustomSnackBar> refreshError_;
  QPointer<ProfileDevicesSheet> devicesSheet_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
