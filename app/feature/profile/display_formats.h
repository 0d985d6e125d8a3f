#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "common/time/instant.h"

namespace tovrin {

// Amounts in minor units (100 to the unit) as the interface language writes money:
// English "₽1,299" / "$12.50", Russian "1 299 ₽" / "12,50 $" (no-break spaces). Integer
// arithmetic only, so no amount is ever off by a rounding step.
QString formatMinorAmount(std::int64_t minorUnits, const QString& currencyCode, bool russian, int decimals);

// The common symbol of a currency code ("RUB" → "₽", "GBP" → "£", "KZT" → "₸"); codes without
// one as given, upper-cased; an empty code gives "₽", the service's own currency.
QString currencySign(const QString& currencyCode);

// "dd.MM.yyyy" in local time; "—" without a date.
QString formatLocalDate(const std::optional<Instant>& instant);
// "dd.MM.yyyy HH:mm" in local time; "—" without a date.
QString formatLocalDateTime(const std::optional<Instant>& instant);

}  // namespace tovrin
