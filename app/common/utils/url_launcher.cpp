/*
 * Guards and performs the hand-over of an address to the desktop. The address must be valid, carry
 * an allowed scheme and name a host; the first failed test throws, so QDesktopServices is not
 * reached.
 */
#include "common/utils/url_launcher.h"

#include <QDesktopServices>

namespace tovrin {

const QStringList& ExternalUrlPolicy::webSchemes() {
  static const QStringList kSchemes = {QStringLiteral("https"), QStringLiteral("http")};
  return kSchemes;
}

void ExternalUrlPolicy::check(const QUrl& url, const QStringList& allowedSchemes) {
  if (!url.isValid()) {
    throw UrlLaunchRefused("invalid address");
  }
  const QString scheme = url.scheme().toLower();
  if (!allowedSchemes.contains(scheme)) {
    throw UrlLaunchRefused("scheme not allowed: " + (scheme.isEmpty() ? std::string("none") : scheme.toStdString()));
  }
  // This holds for caller-supplied schemes too: "mailto:user" is refused here even when mailto is
  // allowed.
  if (url.host().isEmpty()) {
    throw UrlLaunchRefused("address without host");
  }
}

ScopedTask<bool> DesktopUrlLauncher::open(QUrl url, QStringList allowedSchemes) {
  ExternalUrlPolicy::check(url, allowedSchemes);
  co_return QDesktopServices::openUrl(url);
}

}  // namespace tovrin
