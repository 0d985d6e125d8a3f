#pragma once

#include <QString>

namespace tovrin::kelvo {

// One path parameter as exactly one encoded segment ("/" included). Throws std::invalid_argument
// for "", "." and "..", which would address another resource.
QString encodePathSegment(const QString& parameter);

}  // namespace tovrin::kelvo
