#pragma once

#include <QWidget>

namespace tovrin {

struct ScreenContext;

// The diagnostics and support page over the application's services; it closes itself through
// the navigator. `connectionFailure` when opened after repeated failed connects.
QWidget* makeSupportDiagnosticsPage(ScreenContext& context, bool connectionFailure);

}  // namespace tovrin
