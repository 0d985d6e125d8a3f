#pragma once

#include <QLabel>
#include <QString>

namespace tovrin {

// A label for text that comes from outside (the backend, the remote configuration, an import link,
// what the user typed): shown as the characters it is, never read as markup, so a value cannot
// style itself or load an image.
QLabel* plainLabel(const QString& text = QString(), QWidget* parent = nullptr);

}  // namespace tovrin
