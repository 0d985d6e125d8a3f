#pragma once

#include "data/model/server.h"
#include "data/repository/mobile_access.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/login/widgets/link_account_opener.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "feature/profile/purchase_entry_points.h"
#endif
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

struct UiContext;
class LifetimeScope;
class Navigator;
class AppServices;
class DependencyFactory;
class LocalizationScope;
class RepositoryFactory;
class ServerPingService;
class ServersScope;
class VpnController;
class VpnScope;
struct ScreenRegistry;

// Whether the application is in the foreground; the root keeps it in line with the system.
class ApplicationActivity final : public QObject {
  Q_OBJECT
 public:
  bool isActive() const { return active_; }
  void setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    emit activeChanged(active);
  }

 signals:
  void activeChanged(bool active);

 private:
  bool active_ = true;
};

// What every screen can be built from; all of it outlives the screens.
struct ScreenContext {
  const UiContext& ui;
  Navigator& navigator;
  AppServices& services;
  DependencyFactory& dependencies;
  RepositoryFactory& repositories;
  VpnController& vpn;
  ServersScope& servers;
  LocalizationScope& localization;
  // The builders of the other screens, for the pages and sheets one screen opens from another.
  const ScreenRegistry& screens;
  // The same object as `vpn`, for screens that follow its changes.
  VpnScope& vpnScope;
  ApplicationActivity& activity;
};

struct LoginScreenArgs {
  std::optional<QString> softUpdateVersion;
  QString iosStoreUrl;
  QString androidStoreUrl;
  std::optional<QString> loginTitle;
  std::optional<QString> loginSubtitle;
  std::vector<RemoteConfigFile> legalFiles;
  bool reviewerEntry = false;
  bool reviewMode = false;
  bool telegramLoginEnabled = false;
  bool googleLoginEnabled = true;
  bool appleLoginEnabled = true;
  bool emailLoginEnabled = false;
  // No configuration could be read: the screen says the service cannot be reached and offers
  // `retryConfiguration`, which reads it again (the root then gives the screen the new values).
  bool serviceUnreachable = false;
#ifndef Q_MOC_RUN
  std::function<QCoro::Task<void>()> retryConfiguration;
#endif
};

struct HomeScreenArgs {
  bool reviewMode = false;
  std::optional<QString> softUpdateVersion;
  QString iosStoreUrl;
  QString androidStoreUrl;
  std::optional<QString> whatsNewUrl;
  ServerPingService* pingService = nullptr;
  // Set when the login screen opens home: home skips its own access checks.
  bool bypassAccessChecks = false;
};

// How the root builds the screens of the features. Each builder starts as a plain placeholder
// page; a feature replaces its builder in registerFeatureScreens, and the root does not change.
struct ScreenRegistry {
  // The two main screens are built straight into their parent (null for a pushed page): moving a
  // built screen under a new parent restyles every widget in it once more.
  std::function<QWidget*(ScreenContext&, const LoginScreenArgs&, QWidget* parent)> login;
  std::function<QWidget*(ScreenContext&, const HomeScreenArgs&, QWidget* parent)> home;
  // Gives a login screen built by `login` the root's newer values; it keeps its state (a sign-in
  // under way goes on).
  std::function<void(QWidget* screen, const LoginScreenArgs&)> updateLogin;
  // The same for a home screen built by `home`: it offers a soft update or what's-new link that
  // came with the newer values, and keeps everything else it shows.
  std::function<void(QWidget* screen, const HomeScreenArgs&)> updateHome;
  // The profile with its mode flag off and its opener's access record: home's current one; none
  // from a link or the reviewer, when the profile starts from the cached record.
  std::function<QWidget*(ScreenContext&, std::optional<MobileAccess> access)> profile;
  // The reviewer's in-memory configurations; the login screen leaves for it when its reviewer
  // flag is set.
  std::function<QWidget*(ScreenContext&)> reviewer;
  // The television's root screen (pairing, then the companion view); nothing on the desktop
  // opens it.
  std::function<QWidget*(ScreenContext&)> tvRoot;

  // Pages one feature opens from another; each closes itself through the navigator.
  // VPN settings, opened from home with the server its header shows.
  std::function<QWidget*(ScreenContext&, std::optional<model::Server> headerServer)> vpnSettings;
  // Support diagnostics; `connectionFailure` when opened after a failed connect.
  std::function<QWidget*(ScreenContext&, bool connectionFailure)> supportDiagnostics;
  // Sign-in pages of the login screen; each closes with true once the account is signed in.
  std::function<QWidget*(ScreenContext&)> telegramSignIn;
  std::function<QWidget*(ScreenContext&)> qrPairing;
  // Adding another device to the signed-in account (the profile's devices): the choice sheet and,
  // for the code choice, the code page. True when a device was approved (reload the device list).
  // It ends with the scope of the screen that opened it.
#ifndef Q_MOC_RUN
  std::function<QCoro::Task<bool>(ScreenContext&, LifetimeScope& caller)> addDevice;
  // The link-account sheet: signs in with another method, which replaces the current session.
  // True once linked (the opener then syncs the profile).
  std::function<QCoro::Task<bool>(ScreenContext&, LinkAccountOpener)> linkAccountSheet;
#endif

#ifndef Q_MOC_RUN
  // The tray's connect on a screen `home` built: what its button does while it would connect.
  // False when that screen cannot connect now or the connect failed (the screen says why).
  std::function<QCoro::Task<bool>(QWidget* home)> connectFromHome;

  // Roads that run over the screen that starts them.
  // The home screen's purchase road, one per home screen.
  std::function<std::unique_ptr<ManagedPaidPlansFlow>(ScreenContext&, HomePurchaseHooks)> homePaidPlans;
  // The profile's purchase roads over its state; the host owns the result.
  std::function<std::unique_ptr<ProfilePurchaseFlows>(ScreenContext&, ProfilePurchaseHost&)> profilePurchases;
#endif

  // Every builder a placeholder page named "placeholder-<screen>".
  static ScreenRegistry withPlaceholders();
};

// The one place where features register their screens.
void registerFeatureScreens(ScreenRegistry& registry);

// A plain page that names the screen still to come.
QWidget* makePlaceholderPage(const QString& screen, const QString& title);

}  // namespace tovrin
