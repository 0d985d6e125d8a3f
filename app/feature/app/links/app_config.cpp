/*
 * Turns the compile-time link settings into the normalised forms that link matching compares
 * against, and builds the brand image paths. Values are trimmed and lower-cased here, so callers
 * need to lower-case only their own side. The functions keep no state and recompute the result on
 * each call.
 */
#include "feature/app/links/app_config.h"

#include "common/text/text.h"

namespace tovrin {
namespace {

// Blank entries are dropped and order is kept: "A, ,b" gives "a" and "b", and an empty setting
// gives an empty list.
QStringList lowerEntries(const QString& commaSeparated) {
  QStringList out;
  for (const QString& entry : commaSeparated.split(QLatin1Char(','))) {
    const QString value = text::trim(entry).toLower();
    if (!value.isEmpty()) out << value;
  }
  return out;
}

}  // namespace

std::optional<QUrl> AppConfig::appSiteUri() {
  const QUrl url(text::trim(QString::fromLatin1(kSiteUrl)), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

QString AppConfig::appSiteHost() {
  const std::optional<QUrl> site = appSiteUri();
  return site ? text::trim(site->host()).toLower() : QString::fromLatin1(kFallbackSiteHost);
}

QSet<QString> AppConfig::internalAppLinkHosts() {
  QSet<QString> hosts{appSiteHost()};
  for (const QString& host : lowerEntries(QString::fromLatin1(kExtraSiteHosts))) hosts.insert(host);
  return hosts;
}

QStringList AppConfig::internalDeepLinkSchemes() {
  QStringList schemes;
  for (const QString& scheme : lowerEntries(QString::fromLatin1(kPrimaryScheme) + QLatin1Char(',') +
                                            QString::fromLatin1(kExtraSchemes))) {
    // The check keeps the primary scheme first and drops repeats; with the current constants the
    // list is "tovrinvpn", "tovrin".
    if (!schemes.contains(scheme)) schemes << scheme;
  }
  return schemes;
}

QString AppConfig::assetsFlavor() {
  const QString flavor = text::trim(QString::fromLatin1(kAssetsFlavor)).toLower();
  return flavor.isEmpty() ? QString::fromLatin1(kAssetsFlavor) : flavor;
}

QString AppConfig::logoAssetPath() { return QStringLiteral("rivu/") + assetsFlavor() + QStringLiteral("/assets/images/logo.png"); }

QString AppConfig::appIconAssetPath() {
  return QStringLiteral("rivu/") + assetsFlavor() + QStringLiteral("/assets/images/app_icon.png");
}

bool AppConfig::isLoopbackUrl(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid()) return false;
  const QString host = text::trim(parsed.host()).toLower();
  // QUrl gives an IPv6 host without its square brackets, hence the bare "::1".
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

}  // namespace tovrin
