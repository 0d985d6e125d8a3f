/*
 * Keeps the API base URLs that requests may go to and decides the order in which they are tried.
 * URLs pass through normalize before they are stored, so later lookups can compare plain strings.
 * Compiled entries are set once in the constructor, updateRemote replaces the remote ones as a
 * whole, and prefer moves one known endpoint to the front. Pinned origins join the same lists and
 * are also kept by URL for pinnedFor and acceptsCertificate. The members have no lock, so calls
 * must stay on one thread.
 */
#include "kelvo/transport/api_endpoint_pool.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace tovrin::kelvo {

namespace {

constexpr std::size_t kMaxRemoteApiUrls = 8;
// Counted apart from the plain URLs, so the remote list can hold up to 8 + 6 = 14 entries.
constexpr std::size_t kMaxRemotePinned = 6;
// Anything shorter cannot be a real DER certificate.
constexpr qsizetype kMinCertificateBytes = 100;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;
// A DNS name is at most 253 characters; the port adds ":" and five digits.
constexpr qsizetype kMaxHostValueLength = 253 + 6;

const char* const kOnlyHttps = "Only explicit HTTPS API base URLs are allowed";

bool containsUrl(const std::vector<QString>& list, const QString& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

// A missing port counts as 443, so a URL with an explicit ":443" and one without a port have the
// same origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(kHttpsPort) == b.port(kHttpsPort);
}

// The added slash keeps the match on whole segments: base "/v1" covers "/v1" and "/v1/me" but not
// "/v10". An empty base path covers every path that starts with "/".
bool pathUnder(const QString& path, const QString& basePath) {
  return path == basePath || path.startsWith(basePath + u'/');
}

bool isIpLiteral(const QString& host) {
  return !QHostAddress(host).isNull();
}

}  // namespace

bool ApiEndpointPool::isValidHostValue(const QString& value) {
  // Group 1 is a name or IPv4 address with labels of 1 to 63 characters, group 2 the text inside
  // brackets, group 3 the port. \z is used because "$" would also match before a final line break.
  static const QRegularExpression shape(QStringLiteral(
      R"re(\A(?:([A-Za-z0-9](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9])?)*))re"
      R"re(|\[([0-9A-Fa-f:.]+)\])(?::([0-9]{1,5}))?\z)re"));
  if (value.isEmpty() || value.size() > kMaxHostValueLength) return false;
  const auto match = shape.match(value);
  if (!match.hasMatch()) return false;
  if (match.hasCaptured(2) && QHostAddress(match.captured(2)).protocol() != QAbstractSocket::IPv6Protocol) {
    return false;
  }
  if (match.hasCaptured(3)) {
    const int port = match.captured(3).toInt();
    // Five digits can still spell 0 or 99999, so the range needs its own test.
    if (port < 1 || port > kMaxPort) return false;
  }
  return true;
}

QString ApiEndpointPool::normalize(const QString& text) {
  static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
  QString trimmed = text.trimmed();
  // Must come before parsing, so that a path of "/v1/" and one of "/v1" give the same string, and
  // a path appended later does not start with a double slash.
  trimmed.remove(trailingSlashes);
  QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) throw std::invalid_argument("Malformed API base URL");
  if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.hasQuery() || url.hasFragment()) {
    throw std::invalid_argument(kOnlyHttps);
  }
  // Port -1 means "none" to QUrl, so the default port disappears from the text.
  if (url.port() == kHttpsPort) url.setPort(-1);
  return url.toString(QUrl::FullyEncoded);
}

// Pinned URLs follow the plain ones as ordinary endpoints, and a repeated URL keeps its first
// place. A malformed entry throws out of the constructor, unlike in updateRemote.
ApiEndpointPool::ApiEndpointPool(const std::vector<QString>& compiledBaseUrls,
                                 const std::vector<PinnedApiOrigin>& compiledPinnedOrigins) {
  std::vector<QString> entries = compiledBaseUrls;
  for (const auto& origin : compiledPinnedOrigins) entries.push_back(origin.url);
  for (const auto& entry : entries) {
    QString url = normalize(entry);
    if (!containsUrl(compiled_, url)) compiled_.push_back(url);
  }
  for (const auto& origin : compiledPinnedOrigins) {
    compiledPinned_.emplace_back(normalize(origin.url), origin);
  }
  if (compiled_.empty()) throw std::invalid_argument("API endpoints are required");
}

std::vector<QString> ApiEndpointPool::all() const {
  std::vector<QString> result = remote_;
  for (const auto& url : compiled_) {
    if (!containsUrl(remote_, url)) result.push_back(url);
  }
  return result;
}

std::vector<QString> ApiEndpointPool::ordered() const {
  std::vector<QString> endpoints = all();
  if (!preferred_) return endpoints;
  // The preferred endpoint is always a member of all(), so this only changes the order and never
  // adds an endpoint.
  std::vector<QString> result{*preferred_};
  for (auto& url : endpoints) {
    if (url != *preferred_) result.push_back(std::move(url));
  }
  return result;
}

bool ApiEndpointPool::permits(const QUrl& uri) const {
  if (!uri.isValid()) return false;
  // Both paths are compared in encoded form, so "%2F" in a request is not taken for a separator.
  const QString path = uri.path(QUrl::FullyEncoded);
  for (const auto& endpoint : all()) {
    QUrl base(endpoint);
    if (sameOrigin(base, uri) && pathUnder(path, base.path(QUrl::FullyEncoded))) return true;
  }
  return false;
}

std::optional<QString> ApiEndpointPool::baseFor(const QUrl& uri) const {
  const QString path = uri.path(QUrl::FullyEncoded);
  auto match = [&](const std::vector<QString>& list) -> std::optional<QString> {
    for (const auto& endpoint : list) {
      QUrl base(endpoint);
      if (sameOrigin(base, uri) && path.startsWith(base.path(QUrl::FullyEncoded))) return endpoint;
    }
    return std::nullopt;
  };
  // Within a list the first match wins. The endpoint's own string is returned, so the caller can
  // cut its path off the request path.
  if (auto compiled = match(compiled_)) return compiled;
  return match(remote_);
}

void ApiEndpointPool::prefer(const QString& url) {
  // An unknown URL is ignored without an error; the text must already be in normalised form to be
  // found.
  if (containsUrl(all(), url)) preferred_ = url;
}

// Remote pins are searched first, so one for the same URL takes the place of a compiled pin.
std::optional<PinnedApiOrigin> ApiEndpointPool::pinnedFor(const QString& url) const {
  for (const auto* map : {&remotePinned_, &compiledPinned_}) {
    for (const auto& [key, origin] : *map) {
      if (key == url) return origin;
    }
  }
  return std::nullopt;
}

// Replaces the earlier remote set instead of adding to it: two empty lists leave only the compiled
// endpoints. An unusable entry is skipped and the others still count.
void ApiEndpointPool::updateRemote(const std::vector<QString>& apiUrls,
                                   const std::vector<PinnedApiOrigin>& pinnedOrigins) {
  std::vector<QString> urls;
  for (const auto& entry : apiUrls) {
    QString url;
    try {
      url = normalize(entry);
    } catch (const std::invalid_argument&) {
      continue;
    }
    if (containsUrl(urls, url) || urls.size() >= kMaxRemoteApiUrls) continue;
    urls.push_back(url);
  }

  PinnedMap pinned;
  for (const auto& origin : pinnedOrigins) {
    QString url;
    try {
      url = normalize(origin.url);
    } catch (const std::invalid_argument&) {
      continue;
    }
    const QUrl parsed(url);
    // QUrl gives an IPv6 host without its brackets, the form QHostAddress parses.
    if (!isIpLiteral(parsed.host())) continue;
    // Normalising already dropped an explicit 443; any port left is another one.
    if (parsed.port() != -1) continue;
    if (origin.certificate.size() < kMinCertificateBytes || origin.host.isEmpty()) continue;
    // The host goes out as a header as it stands: a bootstrap document must not shape a request.
    if (!isValidHostValue(origin.host)) continue;
    // A URL already taken as a plain endpoint is not pinned as well; the plain entry wins.
    if (containsUrl(urls, url) || pinned.size() >= kMaxRemotePinned) continue;
    pinned.emplace_back(url, origin);
    urls.push_back(url);
  }

  remotePinned_ = std::move(pinned);
  remote_ = std::move(urls);
  // Runs after both lists are replaced, since all() must show the new set; a preferred endpoint
  // that is no longer in it would otherwise still be tried first.
  if (preferred_ && !containsUrl(all(), *preferred_)) preferred_.reset();
}

// The DER bytes are compared whole, so a renewed certificate for the same address does not match
// until its pin is updated too.
bool ApiEndpointPool::acceptsCertificate(const QString& host, int port, const QByteArray& certificateDer) const {
  for (const auto* map : {&remotePinned_, &compiledPinned_}) {
    for (const auto& [key, origin] : *map) {
      const QUrl url(origin.url.trimmed());
      if (url.host() == host && url.port(kHttpsPort) == port && origin.certificate == certificateDer) return true;
    }
  }
  return false;
}

}  // namespace tovrin::kelvo
