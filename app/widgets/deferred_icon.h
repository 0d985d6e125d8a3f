#pragma once

#include <QIcon>
#include <functional>

namespace tovrin {

// An icon drawn by `draw` the first time a picture of it is asked for, so that making it costs
// nothing. Copies share the one drawing. Never a null icon.
QIcon deferredIcon(std::function<QIcon()> draw);

}  // namespace tovrin
