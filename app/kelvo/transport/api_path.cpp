/*
 * Turns a caller's value into one percent-encoded URL path segment, so "a/b" becomes "a%2Fb".
 */
#include "kelvo/transport/api_path.h"

#include <QUrl>

#include <stdexcept>

namespace tovrin::kelvo {

QString encodePathSegment(const QString& parameter) {
  // Percent-encoding leaves dots unchanged, so dot segments must be refused here.
  if (parameter.isEmpty() || parameter == QLatin1String(".") || parameter == QLatin1String("..")) {
    throw std::invalid_argument("Path parameter is not a usable segment");
  }
  return QString::fromLatin1(QUrl::toPercentEncoding(parameter));
}

}  // namespace tovrin::kelvo
