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

// The diagnostics and support page in its main states, in English and Russian.
void renderSupportPictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
