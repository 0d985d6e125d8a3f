#include "common/utils/app_update_url_utils.h"

#include "common/text/text.h"

namespace tovrin {
namespace {

QString firstNonEmpty(const QString& a, const QString& b, const QString& c) {
  if (!a.isEmpty()) return a;
  if (!b.isEmpty()) return b;
  return c;
}

}  // namespace

void AppUpdateUrlUtils::rememberDesktopDownloadUrls(const QString& macosUrl, const QString& windowsUrl) {
  macosDownloadUrl_ = text::trim(macosUrl);
  windowsDownloadUrl_ = text::trim(windowsUrl);
}

QString AppUpdateUrlUtils::resolve(const QString&, const QString&) const {
  return firstNonEmpty(QString(), windowsDownloadUrl_, QString::fromLatin1(kFallbackDownloadUrl));
}

}  // namespace tovrin
