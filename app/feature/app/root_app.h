#pragma once

#include "common/animation/motion.h"
#include "common/async/broadcast.h"
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif
#include "common/l10n/localization_scope.h"
#include "common/theme/theme_data.h"
#include "widgets/app_haptics.h"
#include "widgets/ui_context.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"
#include "feature/app/screen_registry.h"
#include "feature/app/tray/tray_menu.h"
#include "feature/root/root_route_controller.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

class Navigator;

class AppLinkHandler;
class AppLinkServices;
class AppServices;
class DesktopDeepLinkBridge;
class DependencyFactory;
class RepositoryFactory;
class ServersScope;
class TrayController;
class VpnScope;
class WindowShell;

// The root of the screens: theme, language and navigator, the one-time services, the tray kept in
// line with the VPN state (once the tray is there), links, sign-out and the return to the
// foreground.
class RootApp final : public QWidget {
  Q_OBJECT
 public:
  struct Dependencies {
    AppServices& services;
    DependencyFactory& dependencies;
    RepositoryFactory& repositories;
    VpnScope& vpn;
    ServersScope& servers;
    DesktopDeepLinkBridge& links;
    WindowShell& window;
    const ScreenRegistry& screens;
    // The session's language; it outlives the root application.
    LocalizationScope& localization;
    AppLinkServices& linkServices;
    RootRouteSources& routeSources;
    // Ends the process at once with this code.
    std::function<void(int)> exitProcess;
    // The system's text scale (TextScale::fromSystemFont, read before the application's own font
    // replaced the system's).
    double textScale = 1.0;
  };

  LifetimeScope& lifetimeScope() { return lifetime_; }

  explicit RootApp(Dependencies deps, QWidget* parent = nullptr);
  ~RootApp() override;

  Navigator& navigator() { return *navigator_; }
  AppLinkHandler& linkHandler() { return *linkHandler_; }
  const UiContext& ui() const { return *ui_; }
  const LocalizationScope& localization() const { return *localization_; }
  // Replaces every route by a fresh root screen.
  void resetToFreshRoot();
  // The tray's connect and disconnect.
#ifndef Q_MOC_RUN
  ScopedTask<void> trayConnect();
#endif
  void trayDisconnect();
  const std::optional<QString>& trayLocationName() const { return trayLocationName_; }
  // Whether the window's road to a connection is open: a home screen exists (an account is
  // signed in and no update is required), so the tray may offer to connect.
  bool trayConnectOffered() const { return !homeScreens_.isEmpty(); }

  // The tray, set up with its first menu after the first page: from now on it follows the VPN
  // state, and a change it missed meanwhile is shown at once.
  void attachTray(TrayController& tray);
  // Watches the network from now on (a capture now and after every change); nothing before the
  // first page needs it.
  void startNetworkMonitoring();

 signals:
  // The first page of the first root screen has been drawn.
  void firstPageDrawn();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> initDesktopDeepLinks();
  ScopedTask<model::LocalVpnSettings> readLocalVpnSettings();
  ScopedTask<void> loadLocalVpnSettings();
  ScopedTask<void> onSignedOut();
  // The tray's connect while smart connect is chosen: the home screen connects as its button does.
  ScopedTask<void> connectThroughHome();
  // Back in the foreground: the VPN scope reads the tunnel's state again.
  ScopedTask<void> reconcileVpnOnResume();
#endif
  void startServices();
  void onVpnChanged();
  void onServersChanged();
  void onApplicationStateChanged(Qt::ApplicationState state);
  void rebuildTrayMenu();
  QWidget* makeRootScreen();
  // Follows a home screen's life: the tray offers to connect while one exists.
  void trackHome(QWidget* home);

  Dependencies deps_;
  // The registry the screens are built from: the root's, with home's builder followed.
  ScreenRegistry screens_;
  LocalizationScope* localization_;
  MotionSettings motion_;
  ThemeData theme_;
  AppHaptics haptics_;
  std::unique_ptr<UiContext> ui_;
  ApplicationActivity activity_;
  std::unique_ptr<ScreenContext> screenContext_;
  Navigator* navigator_;
  std::unique_ptr<AppLinkHandler> linkHandler_;
  TrayController* tray_ = nullptr;
  // The tray missed a change while it was not there yet.
  bool trayRebuildPending_ = false;
  bool networkMonitoring_ = false;
  bool firstRootMade_ = false;

  Subscription authEvents_;
  Subscription connectivity_;
  model::VpnState trayState_ = model::VpnState::disconnected;
  std::optional<model::Server> selectedServer_;
  QList<model::Server> servers_;
  model::LocalVpnSettings localVpnSettings_;
  std::optional<QString> trayLocationName_;
  std::optional<QString> connectionKey_;
  QList<QPointer<QWidget>> homeScreens_;
  bool closing_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
