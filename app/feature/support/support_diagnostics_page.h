#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

struct ScreenContext;
struct SupportChatSources;
class SupportReportMemory;

// What the support chat link is built from, over the application's services, with the last
// delivered report from `memory` (null: one over the application's preferences).
std::shared_ptr<const SupportChatSources> makeSupportChatSources(ScreenContext& context,
                                                                 std::shared_ptr<const SupportReportMemory> memory);

// The diagnostics and support page over the application's services; it closes itself through
// the navigator. `connectionFailure` when opened after repeated failed connects.
QWidget* makeSupportDiagnosticsPage(ScreenContext& context, bool connectionFailure);

}  // namespace tovrin
