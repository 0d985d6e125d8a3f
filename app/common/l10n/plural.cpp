/*
 * Picks the text for a count and puts the number into it. selectPlural first looks for a form for
 * exactly 0, 1 or 2, then goes by the category from pluralCategory, and ends in fillCount with the
 * chosen form or, without one, other.
 */
#include "common/l10n/plural.h"

#include "common/text/text.h"

namespace tovrin {

PluralCategory pluralCategory(QStringView localeName, qint64 n) {
  if (localeName.startsWith(u"ru")) {
    const qint64 mod10 = text::floorMod(n, 10);
    const qint64 mod100 = text::floorMod(n, 100);
    // 21 gives one; 11 also ends in 1 but has mod100 11, so it falls through to many.
    if (mod10 == 1 && mod100 != 11) {
      return PluralCategory::one;
    }
    // 22 gives few, while 12 has mod10 2 but mod100 12 and becomes many.
    if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) {
      return PluralCategory::few;
    }
    return PluralCategory::many;
  }
  return n == 1 ? PluralCategory::one : PluralCategory::other;
}

QString fillCount(QString text, qint64 n) {
  return text.replace(QStringLiteral("{n}"), QString::number(n));
}

QString selectPlural(QStringView localeName, qint64 n, const PluralForms& forms) {
  const QString* chosen = nullptr;
  if (n == 0 && forms.zero) {
    chosen = &*forms.zero;
  } else if (n == 1 && forms.one) {
    chosen = &*forms.one;
  } else if (n == 2 && forms.two) {
    chosen = &*forms.two;
  } else {
    switch (pluralCategory(localeName, n)) {
      case PluralCategory::zero:
        chosen = forms.zero ? &*forms.zero : nullptr;
        break;
      case PluralCategory::one:
        // Russian 21 lands here and prefers oneCounted; a count of exactly 1 gets here only when
        // one is absent.
        if (n != 1 && forms.oneCounted) {
          chosen = &*forms.oneCounted;
        } else if (forms.one) {
          chosen = &*forms.one;
        }
        break;
      case PluralCategory::two:
        chosen = forms.two ? &*forms.two : (forms.few ? &*forms.few : nullptr);
        break;
      case PluralCategory::few:
        chosen = forms.few ? &*forms.few : nullptr;
        break;
      case PluralCategory::many:
        chosen = forms.many ? &*forms.many : nullptr;
        break;
      case PluralCategory::other:
        break;
    }
  }
  return fillCount(chosen ? *chosen : forms.other, n);
}

}  // namespace tovrin
