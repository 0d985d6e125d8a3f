#pragma once

#include "data/model/server.h"

#include <QList>

namespace tovrin {

// Experiment hook the connect flow consults on its way to the coordinator. Every experiment is
// off in this build: the candidates pass unchanged and anti-DPI is never requested. It stays so
// that the connection events keep reporting the switch and a later experiment has one place to go.
struct DiagnosticVpnExperiment {
  static constexpr bool antiDpi = false;

  static QList<model::Server> candidates(QList<model::Server> servers) { return servers; }
  static bool antiDpiEnabled() { return antiDpi; }
};

}  // namespace tovrin
