#pragma once

#include "data/model/local_vpn_settings.h"
#include "data/model/server.h"
#include "feature/vpn_home/services/local_vpn_settings_persistence.h"
#include "feature/vpn_home/widgets/vpn_settings_texts.h"
#include "widgets/ui_context.h"

#include <QWidget>
#include <optional>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#include <qcoro/qcorotask.h>
#endif

class QLabel;
class QVBoxLayout;

namespace tovrin {

class LocalizationScope;
class Navigator;
class SettingsRepository;
class VpnScope;
class VpnSettingsDisabledBanner;
class VpnSettingsLoadingView;
class VpnSettingsToggleCard;
class VpnSettingsActionCard;

// What the settings screens are built on; everything outlives them.
struct VpnSettingsDeps {
  const UiContext& ui;
  Navigator& navigator;
  SettingsRepository& settings;
  // Its repository and VPN controller are the ones above.
  LocalVpnSettingsPersistence::Dependencies persistence;
  // The VPN state; every change re-evaluates the lock.
  VpnScope& vpn;
  const LocalizationScope& localization;
};

// The page frame of the settings screens: a back button, the title, an optional action, and
// the body; Esc goes back. The pages' coroutines end at their next wait once the page is gone.
class VpnSettingsPage : public QWidget {
  Q_OBJECT
 public:
  VpnSettingsPage(VpnSettingsDeps deps, const QString& key, std::optional<model::Server> server,
                  QWidget* parent = nullptr);

  const model::LocalVpnSettings& settings() const { return settings_; }
  bool isLoading() const { return loading_; }
  bool isSaving() const { return saving_; }
  const VpnSettingsTexts& texts() const;
  bool isLocked() const;
  VpnSettingsDeps& deps() { return deps_; }
  // Pops this page with `result` (none: the user went back).
  void close(std::optional<bool> result = std::nullopt);
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Shows what the page holds now.
  virtual void refresh() = 0;
  // `view` shows until the first read, which runs after the first frame; a failed read keeps
  // it with the error and a retry (never defaults that a later save would store).
  void loadAfterFirstFrame(VpnSettingsLoadingView* view);
#ifndef Q_MOC_RUN
  ScopedTask<void> load();
#endif
  void setTitle(const QString& title);
  void setAction(QWidget* action);
  // The scrolling column under the app bar.
  QVBoxLayout* body() const { return body_; }
  // The locked banner at the top of the body while the VPN is up.
  void syncLockedBanner();
  // Shows the snack bar for a save that stored but could not reach the running tunnel.
  void reportOutcome(LocalVpnSettingsPersistence::Outcome outcome);
  // The text for a save the disk refused, naming where; none for any other failure.
  std::optional<QString> storageFailureText(std::exception_ptr error) const;

  VpnSettingsDeps deps_;
  std::optional<model::Server> server_;
  model::LocalVpnSettings settings_;
  bool loading_ = false;
  bool saving_ = false;

 private:
  bool started_ = false;
  VpnSettingsLoadingView* loadingView_ = nullptr;
  QLabel* title_;
  QWidget* actionSlot_;
  QVBoxLayout* body_;
  VpnSettingsDisabledBanner* banner_ = nullptr;

 protected:
  // Last of the page frame: a derived page's members are trivial or outlive its coroutines'
  // bodies, which never run once the page is being destroyed.
  LifetimeScope lifetime_;
};

// The split-tunnelling entry: the "Russian services" switch and the advanced settings card.
class VpnSettingsScreen : public VpnSettingsPage {
  Q_OBJECT
 public:
  VpnSettingsScreen(VpnSettingsDeps deps, std::optional<model::Server> server, QWidget* parent = nullptr);

 protected:
  void refresh() override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> toggleRussiaBypass(bool enabled);
  ScopedTask<void> openExpertSettings();
#endif
  void showInfoSettings();

  VpnSettingsLoadingView* loadingView_;
  QWidget* content_;
  VpnSettingsToggleCard* bypassCard_;
  VpnSettingsActionCard* expertCard_;
};

}  // namespace tovrin
