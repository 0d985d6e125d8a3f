#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovrin::kelvo {

// A base URL on a bare IP address, reached with the Host header of `host` and trusted only
// when it presents exactly `certificate` (DER).
struct PinnedApiOrigin {
  QString url;
  QString host;
  QByteArray certificate;

  bool operator==(const PinnedApiOrigin&) const = default;
};

// The ordered set of API base URLs every request may travel through: compiled ones, those the
// bootstrap document adds, and the endpoint that answered last. One per process; event-loop only.
class ApiEndpointPool {
 public:
  // Throws std::invalid_argument on an unusable compiled URL or when nothing is left.
  ApiEndpointPool(const std::vector<QString>& compiledBaseUrls,
                  const std::vector<PinnedApiOrigin>& compiledPinnedOrigins);

  // Trimmed, trailing "/" removed, https only, lower-case host, no port 443, no user-info,
  // query or fragment. Throws std::invalid_argument otherwise.
  static QString normalize(const QString& text);

  // Whether a text may go out as a Host header: a host name, an IPv4 address or a bracketed
  // IPv6 address, optionally followed by ":" and a port; nothing else ("/", "@", blanks,
  // control characters, a second ":").
  static bool isValidHostValue(const QString& value);

  // Remote endpoints, then the compiled ones that are not remote.
  std::vector<QString> all() const;
  // The preferred endpoint first, then `all` without it: the order of attempts.
  std::vector<QString> ordered() const;
  const std::vector<QString>& compiledEndpoints() const { return compiled_; }
  const std::vector<QString>& remoteEndpoints() const { return remote_; }

  bool hasPinned() const { return !compiledPinned_.empty() || !remotePinned_.empty(); }
  // Whether a request URI lies under one of the endpoints (same origin, path at or below).
  bool permits(const QUrl& uri) const;
  // The endpoint whose origin and path prefix a request URI: compiled ones first.
  std::optional<QString> baseFor(const QUrl& uri) const;

  void prefer(const QString& url);
  std::optional<QString> preferred() const { return preferred_; }
  std::optional<PinnedApiOrigin> pinnedFor(const QString& url) const;
  void updateRemote(const std::vector<QString>& apiUrls, const std::vector<PinnedApiOrigin>& pinnedOrigins);
  void networkChanged() { preferred_.reset(); }

  // For a certificate that failed ordinary verification: true only for the exact DER of a
  // pinned origin on exactly this IP host and port.
  bool acceptsCertificate(const QString& host, int port, const QByteArray& certificateDer) const;

 private:
  using PinnedMap = std::vector<std::pair<QString, PinnedApiOrigin>>;

  std::vector<QString> compiled_;
  PinnedMap compiledPinned_;
  std::vector<QString> remote_;
  PinnedMap remotePinned_;
  std::optional<QString> preferred_;
};

}  // namespace tovrin::kelvo
