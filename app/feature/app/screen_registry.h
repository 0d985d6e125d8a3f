#pragma once

#include "data/services/remote_config/remote_config_service.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

struct UiContext;
class Navigator;
class AppServices;
class DependencyFactory;
class LocalizationScope;
class RepositoryFactory;
class ServerPingService;
class ServersScope;
class VpnController;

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
};

struct HomeScreenArgs {
  bool reviewMode = false;
  std::optional<QString> softUpdateVersion;
  QString iosStoreUrl;
  QString androidStoreUrl;
  std::optional<QString> whatsNewUrl;
  ServerPingService* pingService = nullptr;
};

// How the root builds the screens of the features. Each builder starts as a plain placeholder
// page; a feature replaces its builder in registerFeatureScreens, and the root does not change.
struct ScreenRegistry {
  std::function<QWidget*(ScreenContext&, const LoginScreenArgs&)> login;
  std::function<QWidget*(ScreenContext&, const HomeScreenArgs&)> home;
  // The profile with its mode flag off.
  std::function<QWidget*(ScreenContext&)> profile;

  // Every builder a placeholder page named "placeholder-<screen>".
  static ScreenRegistry withPlaceholders();
};

// The one place where features register their screens.
void registerFeatureScreens(ScreenRegistry& registry);

// A plain page that names the screen still to come.
QWidget* makePlaceholderPage(const QString& screen, const QString& title);

}  // namespace tovrin
