#pragma once

#include <QString>
#include <optional>

namespace tovrin {

struct ServerEndpoint {
  QString host;  // never empty; IPv6 literals without brackets
  int port = 443;
  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

// Splits an endpoint text ("host", "host:port", "[v6]:port", "scheme://host:port/...") into
// host and port; 443 wherever a port is missing or invalid.
class ServerEndpointParser {
 public:
  static std::optional<ServerEndpoint> parse(const QString& text);
};

}  // namespace tovrin
