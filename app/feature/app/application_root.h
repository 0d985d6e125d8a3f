#pragma once

#include "common/l10n/app_locale.h"
#include "di/app_services.h"
#include "feature/app/screen_registry.h"
#include "feature/app/window_shell.h"
#include "feature/app/startup/app_storage_bootstrap_service.h"
#include "feature/app/startup/initialization_helper.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class AppRootServices;
class DesktopDeepLinkBridge;
class LocalizationScope;
class RootApp;
class TrayController;
class VpnScope;

// The start-up placeholder: the opaque #020617 fill with a turning indicator in its centre.
QWidget* makeStartupPlaceholder();

// The composition root: builds every long-lived object once, runs the start-up, mounts the screen
// tree into the engine's root container and owns it all until the end of the process.
//
// Destruction order (the destructor spells it out): the screens, the rest of the tree, the VPN
// scope (it holds stream handles of the facade and the VPN data source), the tray, the link
// bridge, the window hold, the initialiser, then the process services (factories, database,
// probe thread).
class ApplicationRoot final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // Ends the process at once; the program's default quits the event loop with the code.
    std::function<void(int)> exitProcess;
    // The screens; empty: placeholders plus what the features registered.
    std::optional<ScreenRegistry> screens;
    // A start-up placeholder already in the root container; null: the root mounts one.
    QWidget* placeholder = nullptr;
    // Blocks until what the screens draw with is ready (fonts loading on another thread); called
    // once, before the first screen is built. Empty: nothing to wait for.
    std::function<void()> beforeScreens;
    // The session's languages, in order of preference; none: the system's, followed as they change.
    std::optional<std::vector<AppLocale>> preferredLocales;
    // The tray host's presence and the display's free area; none: the real desktop's.
    std::optional<WindowShell::Environment> desktop;
    // The system's text scale; 1: standard text.
    double textScale = 1.0;
  };

  ApplicationRoot(AppEnvironment environment, QWidget* rootContainer, Options options, QObject* parent = nullptr);
  ~ApplicationRoot() override;

#ifndef Q_MOC_RUN
  // Placeholder, initialisation and the screen tree; the window set-up, the tray and the network
  // watch follow the first page (desktopReady). Never fails.
  ScopedTask<void> start();
#endif
  // The latest the desktop set-up waits for the first page after the screens are mounted.
  static constexpr std::chrono::milliseconds kDesktopSetUpLatest{1000};

  AppServices& services() { return *services_; }
  // Null until the start has mounted the screens.
  RepositoryFactory* repositories() const { return result_.repositoryFactory.get(); }
  RootApp* app() const;
  // Null until the desktop set-up after the first page.
  TrayController* tray() const { return tray_.get(); }
  WindowShell* window() const { return window_.get(); }
  VpnScope* vpnScope() const { return vpnScope_.get(); }
  LocalizationScope& localization() { return *localization_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void mounted();
  // The window is set up and the tray shows its first menu.
  void desktopReady();

 private:
  void installErrorHooks();
  void mountPlaceholder();
  void mountTree(const InitializationResult& result);
  // After the first page: the window's place, size and title, the tray with its first menu, and
  // the network watch. Once.
  void setUpDesktop();

  QPointer<QWidget> rootContainer_;
  Options options_;
  ScreenRegistry screens_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<LocalizationScope> localization_;
  std::unique_ptr<TokenStorageStartupCredentials> startupCredentials_;
  std::unique_ptr<InitializationHelperIo> initializer_;
  std::unique_ptr<DesktopDeepLinkBridge> links_;
  std::unique_ptr<WindowShell> window_;
  std::unique_ptr<TrayController> tray_;
  std::unique_ptr<AppRootServices> rootServices_;
  std::unique_ptr<VpnScope> vpnScope_;
  InitializationResult result_;
  QPointer<QWidget> placeholder_;
  QPointer<QWidget> tree_;
  QPointer<RootApp> app_;
  // Whether a tray host holds shown icons now; empty: the system's answer.
  std::function<bool()> trayHostAvailable_;
  TimerHandle desktopDeadline_;
  bool desktopSetUp_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
