#pragma once

#include <QString>

namespace tovrin {

// The desktop download addresses of the latest remote configuration, remembered for the forced
// update. One per process (owned by the composition root); empty until a configuration was read.
class AppUpdateUrlUtils {
 public:
  // The service's own download page, for when no configuration named one.
  static constexpr char kFallbackDownloadUrl[] = "https://tovrin-connect.example/download";

  void rememberDesktopDownloadUrls(const QString& macosUrl, const QString& windowsUrl);
  // The address the update button opens: the remembered Windows download when it is an https
  // page, else the fallback.
  // The store pages of the other platforms play no part here.
  QString resolve(const QString& androidStoreUrl, const QString& iosStoreUrl) const;

  const QString& windowsDownloadUrl() const { return windowsDownloadUrl_; }
  const QString& macosDownloadUrl() const { return macosDownloadUrl_; }

 private:
  QString windowsDownloadUrl_;
  QString macosDownloadUrl_;
};

}  // namespace tovrin
