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

// The login screen, its sheets, the Telegram sign-in page and the link-account sheet in their
// main states, in English and Russian.
void renderLoginPictures(const UiContext& ui, testing::ManualClock& clock,
                         const std::function<QImage(QWidget*, const QString&)>& save);

}  // namespace tovrin
