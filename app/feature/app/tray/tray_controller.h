#pragma once

#include "feature/app/tray/brand_icons.h"
#include "feature/app/tray/tray_menu.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace tovrin {

// The tray icon, its tooltip and its menu. Each menu item runs the action it names; a press of
// the icon (either button) pops the menu up without raising the window.
//
// The icon is shown whether or not a tray host is there: a panel that starts after the program
// (autostart) gets the icon as soon as it appears, which Qt arranges for a shown icon only.
class TrayController final : public QObject {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> connect;
    std::function<void()> disconnect;
    std::function<void()> exit;
  };

  // `hostAvailable`: whether a tray host holds shown icons now; empty: the system's answer.
  TrayController(Actions actions, BrandIcons icons, std::function<bool()> hostAvailable = {},
                 QObject* parent = nullptr);
  ~TrayController() override;

  // Sets the icon, the tooltip and the menu, in that order, and shows the icon.
  void apply(const TrayMenu& menu);
  // Whether the icon is in a tray now, so the user can bring a hidden window back through it.
  bool iconDocked() const;
  const TrayMenu& shown() const { return shown_; }
  QMenu& menu() { return *menu_; }
  QSystemTrayIcon& icon() { return icon_; }

 private:
  void run(TrayMenuItem::Action action);

  Actions actions_;
  BrandIcons icons_;
  std::function<bool()> hostAvailable_;
  std::optional<TrayIcon> shownIcon_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
  TrayMenu shown_;
};

}  // namespace tovrin
