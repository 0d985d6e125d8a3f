#include "common/utils/app_update_url_utils.h"

#include "common/text/text.h"

#include <QUrl>

namespace tovrin {
namespace {

// The address comes from the backend: only a web page over TLS may be opened from it.
bool isHttpsPage(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

void AppUpdateUrlUtils::rememberDesktopDownloadUrls(const QString& macosUrl, const QString& windowsUrl) {
  macosDownloadUrl_ = text::trim(macosUrl);
  windowsDownloadUrl_ = text::trim(windowsUrl);
}

QString AppUpdateUrlUtils::resolve(const QString&, const QString&) const {
  // Anything else would leave a screen that cannot be left with a button that does nothing.
  return isHttpsPage(windowsDownloadUrl_) ? windowsDownloadUrl_ : QString::fromLatin1(kFallbackDownloadUrl);
}

}  // namespace tovrin
