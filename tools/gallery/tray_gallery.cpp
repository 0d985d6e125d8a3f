// The tray as a user meets it: each icon on a light and a dark panel, and the menu signed out,
// signed in and disconnected, and connected with its location line.
#include "tray_gallery.h"

#include "feature/app/tray/brand_icons.h"
#include "feature/app/tray/tray_controller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace tovrin {
namespace {

QLabel* pictureOf(const QPixmap& pixmap, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The parent owns the row and the row owns its labels, so deleting the page frees them all. Each
// of the four icon kinds is drawn twice, at 22 and then 64 pixels, giving eight pictures from left
// to right.
QWidget* iconRow(const BrandIcons& icons, const QString& fill, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tray-icons"));
  row->setAttribute(Qt::WA_StyledBackground);
  // The selector names the row itself, so the labels inside it do not take on the fill or the
  // rounded corners.
  row->setStyleSheet(QStringLiteral("QWidget#tray-icons { background: %1; border-radius: 12px; }").arg(fill));
  auto* layout = new QHBoxLayout(row);
  for (const TrayIcon kind : {TrayIcon::app, TrayIcon::disconnected, TrayIcon::busy, TrayIcon::connected}) {
    const QIcon icon = icons.icon(kind);
    layout->addWidget(pictureOf(icon.pixmap(22, 22), row));
    layout->addWidget(pictureOf(icon.pixmap(64, 64), row));
  }
  return row;
}

}  // namespace

// Builds one page per language and hands it to save, which must finish with the widget before
// returning because the page is deleted straight afterwards.
void renderTrayPictures(const std::function<QImage(QWidget*, const QString&)>& save) {
  const BrandIcons icons(BrandIcons::programFolder());
  for (const bool russian : {false, true}) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("app-page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(iconRow(icons, QStringLiteral("#E5E7EB"), page));
    column->addWidget(iconRow(icons, QStringLiteral("#111827"), page));
    // One controller shows all three menus in turn, so its icon and menu must be copied into
    // pictures before the next apply replaces them.
    TrayController tray({}, icons);
    const TrayMenu menus[] = {
        buildTrayMenu(model::VpnState::disconnected, std::nullopt, russian, false),
        buildTrayMenu(model::VpnState::disconnected, std::nullopt, russian, true),
        buildTrayMenu(model::VpnState::connected, QStringLiteral("\U0001F1F3\U0001F1F4 Oslo  North"), russian, true),
    };
    for (const TrayMenu& menu : menus) {
      tray.apply(menu);
      auto* line = new QHBoxLayout;
      line->addWidget(pictureOf(tray.icon().icon().pixmap(32, 32), page), 0, Qt::AlignTop);
      auto* tooltip = new QLabel(menu.tooltip, page);
      tooltip->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
      line->addWidget(tooltip, 0, Qt::AlignTop);
      // The menu is never popped up here, so it is sized to its present entries before the grab,
      // which captures the widget at its current size.
      tray.menu().adjustSize();
      line->addWidget(pictureOf(tray.menu().grab(), page), 1, Qt::AlignLeft);
      column->addLayout(line);
    }
    // Takes up the spare height, so the rows stay together at the top of the fixed-size page.
    column->addStretch();
    page->resize(390, 560);
    save(page, russian ? QStringLiteral("tray_ru") : QStringLiteral("tray_en"));
    delete page;
    QApplication::processEvents();
  }
}

}  // namespace tovrin
