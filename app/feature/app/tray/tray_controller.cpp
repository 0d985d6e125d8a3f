#include "feature/app/tray/tray_controller.h"

#include "common/theme/dark_theme.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>

namespace tovrin {
namespace {

constexpr char kIconFile[] = "data/assets/images/app_icon.ico";
constexpr int kDrawnIconSize = 64;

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
      break;
  }
  return {};
}

}  // namespace

TrayController::TrayController(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) menu_->popup(QCursor::pos());
  });
}

TrayController::~TrayController() {
  icon_.hide();
  icon_.setContextMenu(nullptr);
}

QIcon TrayController::appIcon() {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kIconFile));
  if (QFile::exists(path)) return QIcon(path);
  QPixmap pixmap(kDrawnIconSize, kDrawnIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DarkTheme::linearGradient(QRectF(pixmap.rect())));
  painter.drawEllipse(QRectF(pixmap.rect()).adjusted(2, 2, -2, -2));
  return QIcon(pixmap);
}

void TrayController::apply(const TrayMenu& menu) {
  if (icon_.icon().isNull()) icon_.setIcon(appIcon());
  icon_.setToolTip(menu.tooltip);
  menu_->clear();
  for (const TrayMenuItem& item : menu.items) {
    if (item.action == TrayMenuItem::Action::separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(item.text);
    action->setObjectName(objectNameFor(item.action));
    action->setEnabled(item.enabled);
    if (item.action == TrayMenuItem::Action::open) action->setToolTip(item.text);
    const TrayMenuItem::Action what = item.action;
    connect(action, &QAction::triggered, this, [this, what] { run(what); });
  }
  icon_.setContextMenu(menu_.get());
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
  shown_ = menu;
}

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
  if (handler != nullptr && *handler) (*handler)();
}

}  // namespace tovrin
