#pragma once

#include <QHash>
#include <QSet>
#include <cstdint>
#include <optional>

namespace tovrin {

// Latency per local server id in whole milliseconds; a null value means measured without a result.
using ServerPingMap = QHash<std::int64_t, std::optional<int>>;
using ServerIdSet = QSet<std::int64_t>;

}  // namespace tovrin
