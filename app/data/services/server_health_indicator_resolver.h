#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "data/model/server.h"

namespace tovrin {

struct ServerHealthIndicatorResult {
  // "green", "yellow", "red", the backend's own level text, or none.
  std::optional<QString> level;
};

// The health level shown next to a managed server, from its load and latency. Stateless; the
// caller keeps the last level per server and passes it back to damp flicker.
class ServerHealthIndicatorResolver {
 public:
  ServerHealthIndicatorResult resolve(const QList<model::Server>& servers, const std::optional<QString>& previousLevel,
                                      const model::Server& server) const;
  QString levelForScore(const std::optional<QString>& previousLevel, double score) const;
};

}  // namespace tovrin
