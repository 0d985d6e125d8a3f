// Entry of the application library: the engine host calls it once, on the GUI thread.

#include "engine/app_entry.h"

#include "common/theme/app_fonts.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace tovrin {
namespace {

constexpr const char* kProductName = "Tovrin";

// Shown until the start-up sequence takes over the root container.
QWidget* makePlaceholder() {
  auto* screen = new QWidget;
  screen->setObjectName(QStringLiteral("placeholderScreen"));
  screen->setAutoFillBackground(true);
  QPalette palette = screen->palette();
  palette.setColor(QPalette::Window, QColor(0x12, 0x14, 0x1a));
  palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf4, 0xf8));
  screen->setPalette(palette);

  auto* title = new QLabel(QString::fromLatin1(kProductName), screen);
  title->setObjectName(QStringLiteral("productName"));
  title->setAlignment(Qt::AlignCenter);
  QFont font = title->font();
  font.setPointSize(28);
  font.setBold(true);
  title->setFont(font);

  auto* layout = new QVBoxLayout(screen);
  layout->addWidget(title);
  return screen;
}

}  // namespace
}  // namespace tovrin

extern "C" __attribute__((visibility("default"))) int tovrinAppMain(tovrin::engine::AppEntryContext* context) {
  if (context == nullptr || context->rootContainer == nullptr) return 1;
  tovrin::app_fonts::load(tovrin::app_fonts::defaultDirs());
  context->rootContainer->layout()->addWidget(tovrin::makePlaceholder());
  return 0;
}
