#pragma once

#include "data/model/server.h"

#include <QList>

namespace tovrin {

// Experiment switches the connect flow consults on its way to the coordinator. Every switch is
// off in this build, so the candidates pass unchanged and anti-DPI is never requested; the
// record stays so that the connection events keep reporting the switch they depend on.
struct DiagnosticVpnExperiment {
  static constexpr bool reorderCandidates = false;
  static constexpr bool antiDpi = false;
  static constexpr bool extendedAttemptTimeouts = false;
  static constexpr bool skipQuickPass = false;
  static constexpr bool extraDiagnostics = false;

  static QList<model::Server> candidates(QList<model::Server> servers) { return servers; }
  static bool antiDpiEnabled() { return antiDpi; }
};

}  // namespace tovrin
