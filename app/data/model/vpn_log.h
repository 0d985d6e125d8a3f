/*
 * Defines a plain value type for a log entry; its defaulted equality and qHash together let it
 * serve as a hash key.
 */
#pragma once

#include "common/time/instant.h"

#include <QString>
#include <optional>

namespace tovrin::model {

enum class VpnLogAction { bypass, tunnel, reject };
enum class VpnLogProtocol { udp, tcp };

// "VpnLogAction.bypass" ... / "VpnLogProtocol.udp" ...
QString toString(VpnLogAction action);
QString toString(VpnLogProtocol protocol);

// One query-log entry of the tunnel.
struct VpnLog {
  VpnLogAction action = VpnLogAction::bypass;
  VpnLogProtocol protocol = VpnLogProtocol::udp;
  Instant timeStamp;
  QString source;
  // Stays empty when there is no value, and then prints as null, unlike an empty string.
  std::optional<QString> destination;
  std::optional<QString> domain;

  QString toString() const;
  friend bool operator==(const VpnLog&, const VpnLog&) = default;
};

size_t qHash(const VpnLog& log, size_t seed = 0);

}  // namespace tovrin::model
