/*
 * Picks one server from the list and returns it with the scores behind the choice. Servers are
 * filtered to the usable ones, narrowed to the backend's candidates where any match, and scored.
 * If any has a latency, the choice falls among those near the best one; otherwise the preferred
 * server or the lowest load decides. The latency component is reported in the scores but does not
 * influence the choice.
 */
#include "data/services/smart_connect_server_selector.h"

#include <QSet>
#include <algorithm>
#include <chrono>

#include "common/text/text.h"
#include "data/services/smart_connect_ping_plan.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// At or below this latency a server counts as fast as it gets.
constexpr auto kFastLatency = 50ms;
// At or above this latency a server counts as slow as it gets.
constexpr auto kSlowLatency = 350ms;
constexpr auto kLatencyStep = 30ms;
// Servers this close to the best latency are ordered by the backend's ranking instead.
constexpr auto kLatencyWindow = 60ms;
constexpr double kMaxComponent = 100.0;
constexpr double kUnknownLoad = 50.0;

bool compareBackendRank(const SmartConnectCandidateScore& a, const SmartConnectCandidateScore& b) {
  return a.backendRank < b.backendRank;
}

// Lower load first, with the backend's rank breaking ties; used only when no server has a latency.
bool compareBackendFallback(const SmartConnectCandidateScore& a, const SmartConnectCandidateScore& b) {
  if (a.loadComponent != b.loadComponent) return a.loadComponent < b.loadComponent;
  return a.backendRank < b.backendRank;
}

// Moves the chosen server to the front, matching by id so that it is not listed twice.
QList<SmartConnectCandidateScore> selectedFirst(const SmartConnectCandidateScore& chosen,
                                                const QList<SmartConnectCandidateScore>& ordered) {
  QList<SmartConnectCandidateScore> out;
  out.reserve(ordered.size() + 1);
  out.append(chosen);
  for (const auto& s : ordered) {
    if (s.server.id != chosen.server.id) out.append(s);
  }
  return out;
}

}  // namespace

double latencyComponent(std::optional<int> pingMs) {
  if (!pingMs) return kMaxComponent;
  const auto ms = *pingMs;
  if (ms <= kFastLatency.count()) return 0;
  if (ms >= kSlowLatency.count()) return kMaxComponent;
  // The division is between integers, so the result moves in steps of 10: 80 ms gives 10, 200 ms
  // gives 50, and 349 ms gives 90 because 299 / 30 is cut to 9. The jump to 100 comes at 350 ms.
  return 10.0 * static_cast<double>((ms - kFastLatency.count()) / kLatencyStep.count());
}

double SmartConnectServerSelector::loadComponent(const model::Server& server) {
  // A server without a load score counts as half loaded, and values outside 0 to 100 are pulled to
  // the nearer end.
  return std::clamp(server.loadScore.value_or(kUnknownLoad), 0.0, kMaxComponent);
}

std::optional<SmartConnectSelection> SmartConnectServerSelector::selectWithDiagnostics(
    const std::optional<QString>& preferredRemoteId, const QList<model::Server>& servers,
    const QStringList& backendCandidateRemoteIds, const ServerPingMap& measuredPingByServerId) const {
  QList<const model::Server*> eligible;
  for (const auto& s : servers) {
    const auto measured = measuredPingByServerId.constFind(s.id);
    // Only a measurement that failed excludes a server; one that was never measured stays
    // eligible.
    const bool unreachable = measured != measuredPingByServerId.constEnd() && !measured->has_value();
    if (s.managed && s.available && !unreachable) eligible.append(&s);
  }

  const QSet<QString> candidates = trimmedRemoteIds(backendCandidateRemoteIds);
  QList<const model::Server*> scored;
  if (!candidates.isEmpty()) {
    for (const auto* s : eligible) {
      if (s->remoteId && candidates.contains(*s->remoteId)) scored.append(s);
    }
  }
  // Candidates that match no eligible server are ignored rather than leaving nothing to choose.
  // The result is empty only when no server is eligible at all.
  if (scored.isEmpty()) scored = eligible;
  if (scored.isEmpty()) return std::nullopt;

  std::optional<std::int64_t> preferredId;
  const QString preferred = preferredRemoteId ? text::trim(*preferredRemoteId) : QString();
  if (!preferred.isEmpty()) {
    // Searched among the narrowed servers only, so a preferred server that is ineligible or
    // outside the matching candidates has no effect.
    for (const auto* s : scored) {
      if (s->remoteId && *s->remoteId == preferred) {
        preferredId = s->id;
        break;
      }
    }
  }

  QList<SmartConnectCandidateScore> scores;
  scores.reserve(scored.size());
  for (qsizetype i = 0; i < scored.size(); ++i) {
    const auto& s = *scored[i];
    // A server not found in the backend's list takes its position among the scored servers as its
    // rank. Ranks can therefore tie, and the stable sorts below then keep the input order.
    const auto rank = backendCandidateRemoteIds.indexOf(s.remoteId.value_or(QString()));
    const auto measured = measuredPingByServerId.constFind(s.id);
    // Failed measurements were filtered out above, so an entry found here has a value. Without
    // one, the latency stored on the server is used.
    const std::optional<int> ping = measured != measuredPingByServerId.constEnd() ? *measured : s.pingMs;
    scores.append({.server = s,
                   .backendRank = static_cast<int>(rank >= 0 ? rank : i),
                   .pingMs = ping,
                   .loadComponent = loadComponent(s),
                   .pingComponent = latencyComponent(ping),
                   .isPreferred = preferredId == s.id});
  }
  const auto preferredScore = std::find_if(scores.cbegin(), scores.cend(),
                                           [](const SmartConnectCandidateScore& s) { return s.isPreferred; });

  SmartConnectCandidateScore chosen;
  QList<SmartConnectCandidateScore> ordered;
  QList<SmartConnectCandidateScore> withLatency;
  for (const auto& s : scores) {
    if (s.pingMs) withLatency.append(s);
  }
  if (!withLatency.isEmpty()) {
    const int best = *std::min_element(withLatency.cbegin(), withLatency.cend(), [](const auto& a, const auto& b) {
                        return *a.pingMs < *b.pingMs;
                      })->pingMs;
    // With a best latency of 40 ms the limit is 100 ms: a server at 95 ms with a better rank beats
    // the one at 40 ms, while one at 101 ms goes to the rest.
    const int limit = best + static_cast<int>(kLatencyWindow.count());
    QList<SmartConnectCandidateScore> window;
    QList<SmartConnectCandidateScore> rest;
    for (const auto& s : withLatency) (*s.pingMs <= limit ? window : rest).append(s);
    std::stable_sort(window.begin(), window.end(), compareBackendRank);
    std::stable_sort(rest.begin(), rest.end(), compareBackendRank);
    const bool keepPreferred =
        preferredScore != scores.cend() && preferredScore->pingMs && *preferredScore->pingMs <= limit;
    // The preferred server wins anywhere inside the window, whatever its rank. The window is never
    // empty, since the fastest server is in it.
    chosen = keepPreferred ? *preferredScore : window.first();
    // Servers without a latency are left out of the returned scores in this branch.
    ordered = window + rest;
  } else {
    if (preferredScore != scores.cend()) {
      chosen = *preferredScore;
    } else {
      auto byLoad = scores;
      std::stable_sort(byLoad.begin(), byLoad.end(), compareBackendFallback);
      chosen = byLoad.first();
    }
    // The list is ordered by rank even when load made the choice; selectedFirst() then puts the
    // chosen server on top.
    ordered = scores;
    std::stable_sort(ordered.begin(), ordered.end(), compareBackendRank);
  }

  // The returned server carries the latency it was judged by, which may differ from the one it
  // came in with.
  return SmartConnectSelection{.server = chosen.server.withPingMs(chosen.pingMs),
                               .scores = selectedFirst(chosen, ordered)};
}

}  // namespace tovrin
