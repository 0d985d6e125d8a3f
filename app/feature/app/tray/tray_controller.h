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
class TrayController final : public QObject {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> connect;
    std::function<void()> disconnect;
    std::function<void()> exit;
  };

  TrayController(Actions actions, BrandIcons icons, QObject* parent = nullptr);
  ~TrayController() override;

  // Sets the icon, the tooltip and the menu, in that order.
  void apply(const TrayMenu& menu);
  const TrayMenu& shown() const { return shown_; }
  QMenu& menu() { return *menu_; }
  QSystemTrayIcon& icon() { return icon_; }

 private:
  void run(TrayMenuItem::Action action);

  Actions actions_;
  BrandIcons icons_;
  std::optional<TrayIcon> shownIcon_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
  TrayMenu shown_;
};

}  // namespace tovrin
