#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QWidget;

namespace tovrin {

// The whole home screen of a signed-in guest on a small catalog: disconnected with a chosen
// server, the server list pulled up, connecting and connected; in English and Russian.
// `save` grabs a widget to a picture and counts a blank one as a failure; the result counts the
// states the screen did not reach.
int renderHomeScreenPictures(const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
