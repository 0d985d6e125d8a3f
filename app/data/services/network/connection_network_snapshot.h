#pragma once

#include "common/json/json.h"
#include "common/time/instant.h"
#include "data/services/network/connectivity_facility.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tovrin {

// What the device's network looked like at one capture. An immutable value.
struct ConnectionNetworkSnapshot {
  static constexpr qsizetype kMaxOperatorNameCodePoints = 80;

  QString type;             // "wifi", "cellular", "ethernet", "none" or "unknown"
  QStringList transports;   // canonical order: wifi, cellular, ethernet, vpn, other, none
  Instant observedAt;       // UTC
  std::optional<bool> vpnActive;
  std::optional<QString> operatorName;
  std::optional<QString> registeredOperatorName;
  QString operatorSource;   // "unknown" or the native source name

  // Parses a capture map ("transports", "vpn_active", "operator_source", "operator_name",
  // "registered_operator_name"); anything else in it is ignored, nothing in it is required.
  static ConnectionNetworkSnapshot fromNative(const Json& map, Instant time);
  static ConnectionNetworkSnapshot fromConnectivity(const ConnectivityResults& results, Instant time);
  // The transport names of connectivity results as a JSON list, in their order, repeats kept.
  static Json transportNames(const ConnectivityResults& results);
  // One of the six transport names a capture may give.
  static bool isKnownTransport(const QString& name);

  // "type", "transports", "vpn_active"?, "observed_at", "operator_name"?,
  // "registered_operator_name"?, "operator_source".
  Json toMap() const;
};

}  // namespace tovrin
