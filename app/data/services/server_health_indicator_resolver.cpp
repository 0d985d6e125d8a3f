/*
 * Picks a server's health level from a weighted score of load and latency, where lower is better.
 * resolve scores only a managed, available server, and only when some such server in the list has
 * a latency; otherwise it passes on the server's own load level, or none if that is empty.
 * levelForScore turns the score into a colour and leans towards the previous one.
 */
#include "data/services/server_health_indicator_resolver.h"

#include <algorithm>

#include "data/services/smart_connect_server_selector.h"

namespace tovrin {

namespace {

const QString kGreen = QStringLiteral("green");
const QString kYellow = QStringLiteral("yellow");
const QString kRed = QStringLiteral("red");

constexpr double kLoadWeight = 0.7;
constexpr double kLatencyWeight = 0.3;
constexpr double kGreenBelow = 40;
constexpr double kYellowBelow = 70;
// Hysteresis: a level is kept until the score passes its band by 5 points.
constexpr double kGreenKeptBelow = 45;
constexpr double kYellowKeptFrom = 35;
constexpr double kYellowKeptBelow = 75;
constexpr double kRedKeptFrom = 65;

bool isKnownLevel(const std::optional<QString>& level) {
  return level && (*level == kGreen || *level == kYellow || *level == kRed);
}

bool isMeasurable(const model::Server& s) { return s.managed && s.available; }

}  // namespace

ServerHealthIndicatorResult ServerHealthIndicatorResolver::resolve(const QList<model::Server>& servers,
                                                                   const std::optional<QString>& previousLevel,
                                                                   const model::Server& server) const {
  const bool anyLatency = std::any_of(servers.cbegin(), servers.cend(),
                                      [](const model::Server& s) { return isMeasurable(s) && s.pingMs.has_value(); });
  if (isMeasurable(server) && anyLatency) {
    // The weights add up to 1: load 50 and latency 20 give 35 + 6 = 41, yellow from scratch but
    // still green if it was green.
    const double score = kLoadWeight * SmartConnectServerSelector::loadComponent(server) +
                         kLatencyWeight * latencyComponent(server.pingMs);
    return {levelForScore(previousLevel, score)};
  }
  if (server.loadLevel.isEmpty()) return {std::nullopt};
  return {server.loadLevel};
}

// The wider kept bands are tried first and the plain limits decide the rest, so a level can skip a
// step: green at 80 goes straight to red. An unknown previous level gets the plain limits only.
QString ServerHealthIndicatorResolver::levelForScore(const std::optional<QString>& previousLevel, double score) const {
  if (isKnownLevel(previousLevel)) {
    if (*previousLevel == kGreen && score < kGreenKeptBelow) return kGreen;
    if (*previousLevel == kYellow && score >= kYellowKeptFrom && score < kYellowKeptBelow) return kYellow;
    if (*previousLevel == kRed && score >= kRedKeptFrom) return kRed;
  }
  if (score < kGreenBelow) return kGreen;
  if (score < kYellowBelow) return kYellow;
  return kRed;
}

}  // namespace tovrin
