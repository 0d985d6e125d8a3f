/*
 * Turns endpoint texts into a host and a port by trying forms in a fixed order: URL, bracketed
 * host, bare address, host with one colon, plain host. The URL form ends in a result or in
 * nothing, while a bracket form that does not fit falls through to the later ones. Only blank text
 * and URLs without a usable host give no endpoint.
 */
#include "data/services/server_endpoint_parser.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <limits>

#include "common/text/text.h"
#include "data/model/server.h"

namespace tovrin {

namespace {

constexpr int kDefaultPort = 443;

// Ports past 65535 pass: "70000" gives 70000, while "0", "-1", "abc" and an empty text give 443.
int portOr443(const QString& text) {
  bool ok = false;
  const qlonglong port = text::trim(text).toLongLong(&ok);
  return ok && port >= 1 && port <= std::numeric_limits<int>::max() ? static_cast<int>(port) : kDefaultPort;
}

// QUrl refuses ports above 65535, but such a port is still the port the text names. Finds an
// all-digit port in the authority and gives the text without it plus the port.
std::optional<std::pair<QString, qlonglong>> splitLargePort(const QString& url) {
  const auto authorityStart = url.indexOf(QStringLiteral("://")) + 3;
  auto authorityEnd = url.size();
  for (const QChar c : {u'/', u'?', u'#'}) {
    const auto at = url.indexOf(c, authorityStart);
    if (at >= 0 && at < authorityEnd) authorityEnd = at;
  }
  const QStringView authority = QStringView(url).mid(authorityStart, authorityEnd - authorityStart);
  const auto colon = authority.lastIndexOf(u':');
  if (colon < 0 || authority.mid(colon).contains(u']')) return std::nullopt;
  const QStringView digits = authority.mid(colon + 1);
  if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
    return std::nullopt;
  }
  bool ok = false;
  const qlonglong port = digits.toLongLong(&ok);
  if (!ok) return std::nullopt;
  QString rest = url;
  rest.remove(authorityStart + colon, digits.size() + 1);
  return std::pair{rest, port};
}

}  // namespace

// QHostAddress accepts a scope such as "fe80::1%eth0", hence the separate test for the percent
// sign.
bool ServerEndpointParser::isIpLiteral(const QString& host) {
  QHostAddress address;
  return !host.contains(u'%') && address.setAddress(host) &&
         (address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol);
}

QList<ServerEndpoint> ServerEndpointParser::parseServer(const model::Server& server) {
  QList<ServerEndpoint> endpoints;
  // Equality covers host and port after parsing, so "a" and "a:443" count as one endpoint.
  for (const QString* text : {&server.ipAddress, &server.domain}) {
    auto endpoint = parse(*text);
    if (endpoint && !endpoints.contains(*endpoint)) endpoints.append(std::move(*endpoint));
  }
  return endpoints;
}

std::optional<ServerEndpoint> ServerEndpointParser::parse(const QString& input) {
  const QString t = text::trim(input);
  if (t.isEmpty()) return std::nullopt;

  if (t.contains(QStringLiteral("://"))) {
    QUrl url(t, QUrl::StrictMode);
    qlonglong port = -1;
    if (!url.isValid()) {
      if (const auto split = splitLargePort(t)) {
        url = QUrl(split->first, QUrl::StrictMode);
        port = split->second;
      }
    } else {
      // A URL that names no port yields -1, which the range test below turns into 443.
      port = url.port(-1);
    }
    const QString host = url.isValid() ? text::trim(url.host()) : QString();
    if (host.isEmpty()) return std::nullopt;
    const bool usable = port >= 1 && port <= std::numeric_limits<int>::max();
    return ServerEndpoint{host, usable ? static_cast<int>(port) : kDefaultPort};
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
    // The host cannot be empty here: t is trimmed and does not begin with the colon. With two or
    // more colons the text stays whole as the host.
    return ServerEndpoint{text::trim(t.left(colon)), portOr443(t.mid(colon + 1))};
  }
  return ServerEndpoint{t, kDefaultPort};
}

}  // namespace tovrin
