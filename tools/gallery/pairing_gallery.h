#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QWidget;

namespace tovrin {

struct UiContext;
namespace testing {
class ManualClock;
}

// The pairing pages and sheets in their main states, in English and Russian.
void renderPairingPictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
