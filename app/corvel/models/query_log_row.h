#pragma once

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

// A query-log event that cannot be read; the message says which field and why.
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tovrin::corvel
