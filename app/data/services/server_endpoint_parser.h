#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tovrin::model {
struct Server;
}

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
  // No upper limit on the port: whoever builds a tunnel configuration checks the range.
  static std::optional<ServerEndpoint> parse(const QString& text);
  // The endpoints of the server's address and then of its domain, repeats and unparsable texts left out.
  static QList<ServerEndpoint> parseServer(const model::Server& server);
  // A valid IPv4 or IPv6 address literal, without brackets.
  static bool isIpLiteral(const QString& host);
};

}  // namespace tovrin
