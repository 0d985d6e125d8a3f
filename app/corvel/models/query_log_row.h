#pragma once

#include "common/errors/format_exception.h"
#include "common/time/instant.h"
#include "corvel/models/configuration.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace tovrin::corvel {

// One DNS or connection decision reported by the tunnel.
struct QueryLogRow {
  QueryLogAction action = QueryLogAction::bypass;
  ConnectionProtocol protocol = ConnectionProtocol::tcp;
  QString source;
  std::optional<QString> destination;
  std::optional<QString> domain;
  Instant timeStamp;

  bool operator==(const QueryLogRow&) const = default;

  // "QueryLogRow(action: QueryLogAction.tunnel, protocol: ..., domain: ...)"; the time is left out.
  QString toString() const;
};

// A query-log event that cannot be read raises the shared format error.
using ::tovrin::FormatException;

}  // namespace tovrin::corvel
