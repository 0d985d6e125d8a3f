#pragma once

#include "feature/app/tray/tray_menu.h"

#include <QIcon>
#include <QString>
#include <optional>

namespace tovrin {

// The program's own pictures: the window's icon and the tray's icon per kind of VPN state, drawn
// from the SVG files shipped in data/assets/images beside the program.
class BrandIcons {
 public:
  // `folder` holds the SVG files.
  explicit BrandIcons(QString folder);
  // data/assets/images beside the running program.
  static QString programFolder();

  static QString fileName(TrayIcon icon);
  // The file's picture at the usual icon sizes; none when the file is missing or not a picture.
  std::optional<QIcon> load(TrayIcon icon) const;
  // The same, or a drawn round badge so the tray is never empty.
  QIcon icon(TrayIcon icon) const;

 private:
  QString folder_;
};

}  // namespace tovrin
