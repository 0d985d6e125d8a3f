#pragma once

#include <QString>

namespace tovrin {

class AppHaptics;

// Puts the text on the clipboard as plain text, then plays the "copied" haptic.
void copyToClipboard(const QString& text, AppHaptics& haptics);

}  // namespace tovrin
