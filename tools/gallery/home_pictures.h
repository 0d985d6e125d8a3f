#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

namespace tovrin {

struct UiContext;
namespace testing {
class ManualClock;
}

// The home screen's banner cards and the VPN settings screens, in English and Russian.
// `save` grabs a widget to a picture and counts a blank one as a failure.
void renderHomeAccessAndSettings(const UiContext& ui, testing::ManualClock& clock,
                                 const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
