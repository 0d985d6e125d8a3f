#pragma once

#include <QString>

#include <optional>

#include "common/text/money.h"
#include "common/time/instant.h"

namespace tovrin {

// "dd.MM.yyyy" in local time; "—" without a date.
QString formatLocalDate(const std::optional<Instant>& instant);
// "dd.MM.yyyy HH:mm" in local time; "—" without a date.
QString formatLocalDateTime(const std::optional<Instant>& instant);

// The one way a span of access is written, wherever a period is shown: "from 01.02.2025 to
// 01.03.2025", "until 01.03.2025" without a start, "no expiration" without an end or for a
// lifetime span (Russian "с … до …", "до …", "Доступ навсегда").
QString formatAccessPeriod(const std::optional<Instant>& start, const std::optional<Instant>& end, bool lifetime,
                           bool russian);

}  // namespace tovrin
