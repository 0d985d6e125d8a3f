#pragma once

#include <QString>

#include "common/l10n/app_localizations.h"

namespace tovrin {

class CommonUtils {
 public:
  // The length of a plan: "3 Months", "Year", "6 Months".
  static QString formatPeriodLabel(const AppLocalizations& l10n, qint64 days);
  // The billing period behind a price: "per 3 months", "per year", "period".
  static QString smartPeriodLabel(const AppLocalizations& l10n, qint64 days);
};

}  // namespace tovrin
