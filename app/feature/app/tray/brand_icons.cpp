/*
 * Renders the program's SVG pictures into icons of several sizes and keeps one icon per kind.
 * icon() looks in the cache first, calls load() on a miss and falls back to a drawn badge when
 * that fails. load() itself neither reads nor fills the cache.
 */
#include "feature/app/tray/brand_icons.h"

#include "common/theme/dark_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tovrin {
namespace {

constexpr char kProgramImages[] = "data/assets/images";
// Tray hosts ask for 16 to 24 pixels, window managers and task bars up to 256.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int kDrawnIconSize = 64;

QIcon drawnIcon() {
  QPixmap pixmap(kDrawnIconSize, kDrawnIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DarkTheme::linearGradient(QRectF(pixmap.rect())));
  // An inset of 2 on each side leaves a 60-pixel circle in the 64-pixel square, with room for its
  // smoothed edge.
  painter.drawEllipse(QRectF(pixmap.rect()).adjusted(2, 2, -2, -2));
  return QIcon(pixmap);
}

}  // namespace

BrandIcons::BrandIcons(QString folder) : folder_(std::move(folder)) {}

QString BrandIcons::programFolder() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kProgramImages));
}

QString BrandIcons::fileName(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::app:
      return QStringLiteral("app_icon.svg");
    case TrayIcon::disconnected:
      return QStringLiteral("tray_disconnected.svg");
    case TrayIcon::busy:
      return QStringLiteral("tray_busy.svg");
    case TrayIcon::connected:
      return QStringLiteral("tray_connected.svg");
  }
  return {};
}

std::optional<QIcon> BrandIcons::load(TrayIcon icon) const {
  // Counted before the file is checked, so an attempt that fails counts too.
  ++loads_;
  QSvgRenderer renderer(QDir(folder_).filePath(fileName(icon)));
  if (!renderer.isValid()) return std::nullopt;
  QIcon result;
  for (const int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Each size is rendered from the vector data and fills its whole square, instead of being
    // scaled from another bitmap.
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

QIcon BrandIcons::icon(TrayIcon icon) const {
  const auto found = drawn_.find(icon);
  if (found != drawn_.end()) return found->second;
  std::optional<QIcon> loaded = load(icon);
  // The badge is stored like a loaded picture, so a file that could not be read is not tried again
  // by later icon() calls.
  return drawn_.emplace(icon, loaded ? *loaded : drawnIcon()).first->second;
}

}  // namespace tovrin
