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

// The profile in its phases (skeleton, details loading, content), its sheets and the
// information page, in English and Russian.
void renderProfilePictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
