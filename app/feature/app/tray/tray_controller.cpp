/*
 * Shows a TrayMenu value as a tray icon with a popup menu and runs the caller's handler for the
 * item chosen. apply() can be called again for each new state: it changes the picture only when
 * its kind differs, rebuilds the menu from nothing and keeps the value for shown(). Each menu
 * action passes its kind to run(), which finds the handler.
 */
#include "feature/app/tray/tray_controller.h"

#include "common/async/connect_guarded.h"

#include <QCursor>

namespace tovrin {
namespace {

QString objectNameFor(TrayMenuItem::Action action) {
  switch (action) {
    case TrayMenuItem::Action::open:
      return QStringLiteral("tray-open");
    case TrayMenuItem::Action::connect:
      return QStringLiteral("tray-connect");
    case TrayMenuItem::Action::disconnect:
      return QStringLiteral("tray-disconnect");
    case TrayMenuItem::Action::exit:
      return QStringLiteral("tray-exit");
    case TrayMenuItem::Action::none:
      return QStringLiteral("tray-location");
    case TrayMenuItem::Action::separator:
      // apply() deals with separators before it asks for a name, so they get none.
      break;
  }
  return {};
}

}  // namespace

TrayController::TrayController(Actions actions, BrandIcons icons, std::function<bool()> hostAvailable,
                               QObject* parent)
    : QObject(parent),
      actions_(std::move(actions)),
      icons_(std::move(icons)),
      hostAvailable_(hostAvailable ? std::move(hostAvailable) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      menu_(std::make_unique<QMenu>()) {
  connectGuarded(&icon_, &QSystemTrayIcon::activated, this, "icon activated",
                 [this](QSystemTrayIcon::ActivationReason reason) {
                   // Trigger is a plain click and Context a request for the context menu; double
                   // and middle clicks are ignored.
                   if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                     menu_->popup(QCursor::pos());
                 });
}

TrayController::~TrayController() {
  // The menu and the icon both still exist here, so the icon is withdrawn and detached before the
  // menu it points to is destroyed.
  icon_.hide();
  icon_.setContextMenu(nullptr);
}

void TrayController::apply(const TrayMenu& menu) {
  // shownIcon_ starts empty, so the first call sets a picture. Going from connecting to recovering
  // keeps the busy kind and skips this.
  if (shownIcon_ != menu.icon) {
    icon_.setIcon(icons_.icon(menu.icon));
    shownIcon_ = menu.icon;
  }
  icon_.setToolTip(menu.tooltip);
  // Clearing deletes the old actions, which the menu owns, and their connections go with them;
  // otherwise items would pile up with each call.
  menu_->clear();
  for (const TrayMenuItem& item : menu.items) {
    if (item.action == TrayMenuItem::Action::separator) {
      menu_->addSeparator();
      continue;
    }
    // A menu reads "&" as the next letter's shortcut; the texts (a server's name among them) mean
    // the character itself.
    QAction* action = menu_->addAction(QString(item.text).replace(u'&', QStringLiteral("&&")));
    action->setObjectName(objectNameFor(item.action));
    action->setEnabled(item.enabled);
    if (item.action == TrayMenuItem::Action::open) action->setToolTip(item.text);
    // The kind is copied because item refers into the caller's menu, which may be gone when the
    // user picks the action.
    const TrayMenuItem::Action what = item.action;
    connectGuarded(action, &QAction::triggered, this, "action triggered", [this, what] { run(what); });
  }
  icon_.setContextMenu(menu_.get());
  if (!icon_.isVisible()) icon_.show();
  shown_ = menu;
}

// A shown icon counts as visible even when no host displays it, so the host is asked as well.
bool TrayController::iconDocked() const { return icon_.isVisible() && hostAvailable_(); }

void TrayController::run(TrayMenuItem::Action action) {
  const std::function<void()>* handler = nullptr;
  switch (action) {
    case TrayMenuItem::Action::open:
      handler = &actions_.open;
      break;
    case TrayMenuItem::Action::connect:
      handler = &actions_.connect;
      break;
    case TrayMenuItem::Action::disconnect:
      handler = &actions_.disconnect;
      break;
    case TrayMenuItem::Action::exit:
      handler = &actions_.exit;
      break;
    case TrayMenuItem::Action::none:
    case TrayMenuItem::Action::separator:
      break;
  }
  // Kinds without a handler leave the pointer null, and a caller may leave a function in Actions
  // empty; in both cases nothing runs.
  if (handler != nullptr && *handler) (*handler)();
}

}  // namespace tovrin
