#include "data/model/text_form.h"

#include <QLocale>
#include <cmath>

namespace tovrin::model::detail {

QString formatValue(double v) {
  // Whole numbers keep a ".0" so a real reads as a real in a log line.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return QString::number(static_cast<std::int64_t>(v)) + QStringLiteral(".0");
  }
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString formatValue(const QStringList& v) { return u'[' + v.join(QStringLiteral(", ")) + u']'; }

}  // namespace tovrin::model::detail
