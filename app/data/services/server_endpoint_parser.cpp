#include "data/services/server_endpoint_parser.h"

#include <QHostAddress>
#include <QUrl>

#include "common/text/text.h"

namespace tovrin {

namespace {

constexpr int kDefaultPort = 443;

int portOr443(const QString& text) {
  bool ok = false;
  const qlonglong port = text::trim(text).toLongLong(&ok);
  return ok && port >= 1 && port <= std::numeric_limits<int>::max() ? static_cast<int>(port) : kDefaultPort;
}

}  // namespace

std::optional<ServerEndpoint> ServerEndpointParser::parse(const QString& input) {
  const QString t = text::trim(input);
  if (t.isEmpty()) return std::nullopt;

  if (t.contains(QStringLiteral("://"))) {
    const QUrl url(t, QUrl::StrictMode);
    const QString host = url.isValid() ? text::trim(url.host()) : QString();
    if (host.isEmpty()) return std::nullopt;
    const int port = url.port(-1);
    return ServerEndpoint{host, port < 1 ? kDefaultPort : port};
  }

  if (t.startsWith(u'[')) {
    const auto close = t.indexOf(u']', 1);
    if (close > 0) {
      const QString host = text::trim(t.mid(1, close - 1));
      if (!host.isEmpty()) {
        const QString rest = text::trim(t.mid(close + 1));
        const int port = rest.startsWith(u':') ? portOr443(rest.mid(1)) : kDefaultPort;
        return ServerEndpoint{host, port};
      }
    }
  }

  if (!QHostAddress(t).isNull()) return ServerEndpoint{t, kDefaultPort};

  if (t.count(u':') == 1 && !t.startsWith(u':')) {
    const auto colon = t.indexOf(u':');
    return ServerEndpoint{text::trim(t.left(colon)), portOr443(t.mid(colon + 1))};
  }
  return ServerEndpoint{t, kDefaultPort};
}

}  // namespace tovrin
