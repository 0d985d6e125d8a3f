#pragma once

#include <QString>
#include <QStringList>

#include "common/errors/format_exception.h"
#include "common/json/json.h"
#include "data/model/routing_mode.h"
#include "data/model/vpn_protocol.h"

namespace tovrin::vpn_home {

// One ready-made server of the bundled preset catalog, with its credentials and routing rules.
struct PresetServerDto {
  QString name;
  QString hostname;
  QString address;
  QString username;
  QString password;  // a server credential: never part of the text form
  model::VpnProtocol upstreamProtocol = model::VpnProtocol::http2;
  QStringList dnsServers;
  model::RoutingMode routingDefaultMode = model::RoutingMode::vpn;
  QStringList bypassRules;
  QStringList vpnRules;
  QStringList excludedRoutes;

  // One preset from one catalog object; FormatException naming the first bad key.
  static PresetServerDto fromJson(const Json& object);

  // "preset:" + name|hostname|address, each trimmed and lower-cased: the stored remote id.
  QString presetRemoteId() const;

  QString toString() const;
};

}  // namespace tovrin::vpn_home
