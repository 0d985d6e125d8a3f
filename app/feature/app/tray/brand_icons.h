#pragma once

#include "feature/app/tray/tray_menu.h"

#include <QIcon>
#include <QString>
#include <map>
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
  // The same, or a drawn round badge so the tray is never empty. Drawn once per kind: the tray
  // asks again at every change of the VPN state.
  QIcon icon(TrayIcon icon) const;
  // How many pictures were drawn from their files.
  int loads() const { return loads_; }

 private:
  QString folder_;
  mutable std::map<TrayIcon, QIcon> drawn_;
  mutable int loads_ = 0;
};

}  // namespace tovrin
