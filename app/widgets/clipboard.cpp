#include "widgets/clipboard.h"

#include "widgets/app_haptics.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tovrin {

void copyToClipboard(const QString& text, AppHaptics& haptics) {
  // Qt's clipboard write is synchronous, so "waits for that" is the call returning.
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
  haptics.copied();
}

}  // namespace tovrin
