/*
 * Declares the logging category that the engine's sources report through.
 */
#pragma once

#include <QLoggingCategory>

namespace tovrin::engine {

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

}  // namespace tovrin::engine
