#pragma once

#include "common/theme/theme_data.h"

namespace tovrin {

enum class AppSnackKind { info, success, error };

// The one look of snack bars: a dark card with an accent per kind.
class AppSnackStyle {
 public:
  static QColor accent(AppSnackKind kind);
  static SnackBarThemeData theme();
  // Card fill and the dark border the accent is laid over.
  static QColor cardColor();
  static QColor borderColor(AppSnackKind kind);
};

}  // namespace tovrin
