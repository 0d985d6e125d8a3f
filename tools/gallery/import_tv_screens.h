/*
 * Declares a picture set whose save callback returns nothing, so an image a saver returns is
 * dropped.
 */
#pragma once

#include "support/manual_clock.h"
#include "widgets/ui_context.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace tovrin {

using GallerySave = std::function<void(QWidget*, const QString&)>;

void renderImportAndTvScreens(UiContext& ui, testing::ManualClock& clock, const GallerySave& save);

}  // namespace tovrin
