#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/model/vpn_protocol.h"

namespace tovrin::model {

// One way to reach a server: a protocol at an address, with an optional TLS name.
struct ServerConnectionProfile {
  QString id;
  VpnProtocol protocol = VpnProtocol::quic;
  QString address;
  std::optional<QString> tlsName;

  // The validating reader of one stored element; gives nothing for anything that is not a profile.
  static std::optional<ServerConnectionProfile> tryFromJson(const nlohmann::ordered_json& value);
  // {"id", "protocol", "address"[, "tls_name"]}.
  nlohmann::ordered_json toJson() const;

  // Identity used to drop repeats: protocol value name, address and TLS name; the id is not part of it.
  QString key() const;

  QString toString() const;

  friend bool operator==(const ServerConnectionProfile&, const ServerConnectionProfile&) = default;
};

size_t qHash(const ServerConnectionProfile& p, size_t seed = 0);

}  // namespace tovrin::model
