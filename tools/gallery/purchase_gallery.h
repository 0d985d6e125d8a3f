#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "support/manual_clock.h"
#include "widgets/ui_context.h"

namespace tovrin {

// Renders the purchase screens and sheets through `save`, which checks and writes each picture.
void renderPurchaseGallery(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<void(QWidget*, const QString&)>& save);

}  // namespace tovrin
