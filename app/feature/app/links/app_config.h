#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tovrin {

// Build configuration of the application's own links and brand images.
class AppConfig {
 public:
  static constexpr char kSiteUrl[] = "https://tovrin-connect.example";
  static constexpr char kFallbackSiteHost[] = "tovrin-connect.example";
  // Further site hosts, comma-separated.
  static constexpr char kExtraSiteHosts[] = "www.tovrin-connect.example";
  static constexpr char kPrimaryScheme[] = "tovrinvpn";
  // Further own schemes, comma-separated.
  static constexpr char kExtraSchemes[] = "tovrin";
  static constexpr char kAssetsFlavor[] = "tovrin";

  static std::optional<QUrl> appSiteUri();
  static QString appSiteHost();
  static QSet<QString> internalAppLinkHosts();
  static QStringList internalDeepLinkSchemes();
  static QString assetsFlavor();
  static QString logoAssetPath();
  static QString appIconAssetPath();
  static bool isLoopbackUrl(const QString& url);
};

}  // namespace tovrin
