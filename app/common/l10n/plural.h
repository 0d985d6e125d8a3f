#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace tovrin {

// Plural selection shared by every localised table. Templates hold "{n}" where the count
// goes, written in plain decimal digits.

enum class PluralCategory { zero, one, two, few, many, other };

// The CLDR category for a whole number: English one/other, Russian one/few/many.
// Remainders are non-negative for negative counts too.
PluralCategory pluralCategory(QStringView localeName, qint64 n);

struct PluralForms {
  std::optional<QString> zero{};
  std::optional<QString> one{};
  std::optional<QString> two{};
  std::optional<QString> few{};
  std::optional<QString> many{};
  QString other{};
  // Used instead of `one` when the category is one but the count is not 1 (21, 31, ...):
  // a numberless "one" text would drop the count.
  std::optional<QString> oneCounted{};
};

// Exact 0, 1 and 2 take their own forms when present; otherwise the category decides,
// a missing one falling back to other (two to few, then other).
QString selectPlural(QStringView localeName, qint64 n, const PluralForms& forms);

// Replaces every "{n}" with the decimal count.
QString fillCount(QString text, qint64 n);

}  // namespace tovrin
