#pragma once

#include <QString>

#include <cstdint>

namespace tovrin {

// Every amount on screen goes through here, so neighbouring screens write money alike.
// Amounts are minor units (100 to the unit), written as the interface language writes money:
// English "₽1,299" / "$12.50", Russian "1 299 ₽" / "12,50 $" (no-break spaces). Integer
// arithmetic only, so no amount is ever off by a rounding step; whole amounts round half up.
QString formatMinorAmount(std::int64_t minorUnits, const QString& currencyCode, bool russian, int decimals);

// The common symbol of a currency code ("RUB" → "₽", "GBP" → "£", "KZT" → "₸"); codes without
// one as given, upper-cased; an empty code gives "₽", the service's own currency.
QString currencySign(const QString& currencyCode);

}  // namespace tovrin
