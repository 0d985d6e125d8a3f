#pragma once

// The tunnel configuration as a small record tree. Built for one start or update, encoded to
// text by ConfigurationEncoder, then dropped; nothing here is kept or logged (it holds the
// endpoint password).

#include <QString>
#include <QStringList>
#include <cstdint>

namespace tovrin::corvel {

enum class ConfigurationLogLevel { debug };
enum class VpnMode { general, selective };
enum class UpStreamProtocol { http2, http3 };
enum class ConnectionProtocol { tcp, udp };
enum class QueryLogAction { bypass, tunnel, reject };

// The value's own name: the word written into the configuration text and read from the wire.
QString name(ConfigurationLogLevel value);
QString name(VpnMode value);
QString name(UpStreamProtocol value);
QString name(ConnectionProtocol value);
QString name(QueryLogAction value);

// The text form: the enumeration's name, a point, the value's name ("VpnMode.general").
QString textForm(ConfigurationLogLevel value);
QString textForm(VpnMode value);
QString textForm(UpStreamProtocol value);
QString textForm(ConnectionProtocol value);
QString textForm(QueryLogAction value);

struct Endpoint {
  QString name;
  QStringList addresses;
  QStringList dnsUpstreams;
  QStringList exclusions;
  QString hostname;
  QString username;
  QString password;
  UpStreamProtocol upstreamProtocol = UpStreamProtocol::http2;

  bool operator==(const Endpoint&) const = default;
};

struct Tun {
  QStringList includedRoutes{QStringLiteral("0.0.0.0/0"), QStringLiteral("2000::/3")};
  QStringList excludedRoutes;
  std::int64_t mtuSize = 1500;

  bool operator==(const Tun&) const = default;
};

// Only ever written commented out: the tunnel always listens through its TUN device.
struct Socks {
  QString address = QStringLiteral("127.0.0.1:1080");
  QString username;
  QString password;

  bool operator==(const Socks&) const = default;
};

struct Configuration {
  ConfigurationLogLevel logLevel = ConfigurationLogLevel::debug;
  VpnMode vpnMode = VpnMode::general;
  Endpoint endpoint;
  Tun tun;
  Socks socks;
  bool killSwitchEnabled = true;
  bool postQuantumGroupEnabled = false;

  bool operator==(const Configuration&) const = default;
};

}  // namespace tovrin::corvel
