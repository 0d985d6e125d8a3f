#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QWidget;

namespace tovrin {

// The program's icons (window and tray, one per kind of VPN state) and the tray's menu in its
// main states, in English and Russian.
void renderTrayPictures(const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
