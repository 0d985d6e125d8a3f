#pragma once

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"
#include "corvel/models/platform_exception.h"
#include "data/model/server.h"
#include "data/model/server_connection_profile.h"
#include "data/model/vpn_connection_snapshot.h"

#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace tovrin {

// What one connect ended with.
struct VpnConnectionOutcome {
  // The error of an attempt that failed with something other than a platform error.
  struct ConnectionFailed {
    friend bool operator==(const ConnectionFailed&, const ConnectionFailed&) = default;
  };
  // An attempt this computer failed on its own (a disk that refused a write): no other server
  // would do better, so the run ends with it.
  struct LocalFailure {
    std::exception_ptr error;
    friend bool operator==(const LocalFailure&, const LocalFailure&) = default;
  };
  using Error = std::variant<PlatformException, ConnectionFailed, LocalFailure>;

  std::optional<model::Server> server;  // on success: the attempt copy that connected
  std::optional<model::ServerConnectionProfile> profile;
  bool cancelled = false;
  // The error that ended the run, else the last error an attempt produced.
  std::optional<Error> error;
  int attemptedServerCount = 0;  // distinct server ids with at least one started attempt
  // Whether the caller should count this connect as a failure worth a diagnostics prompt.
  bool reportFailure = false;

  bool succeeded() const { return server.has_value(); }
  // The platform error's code; none without an error or for the other kinds.
  std::optional<QString> errorCode() const;
};

// Runs one user "connect": walks the candidate servers and their connection profiles, starts
// the VPN for one profile at a time through the caller's callbacks, polls the plug-in's snapshot
// until the attempt succeeds, fails or times out, confirms a failed attempt is stopped before
// the next, and answers a VpnConnectionOutcome. One coordinator serves one run, all within one
// overall budget; every attempt is journalled as "connection" events sharing an attempt id.
//
// Phases of a run:
// - Visits: the candidates, deduplicated by id and limited to four, each with its profile order
//   (the history's, or the server's effective profiles when the history is slow or fails).
// - Order: with a quick probe time-out and two or more visits, a quick first pass (first
//   profile only, short time-out) over every server but the last and the recently successful,
//   then a full second pass over those quick ones; otherwise the visits as they are.
// - Attempt: capture the network, record "started", hand the attempt copy of the server to
//   `startAttempt`. Nothing starts with the budget's reserve or less left.
// - Poll: read the snapshot every 250 ms until connected with this server's key (success), an
//   error code, a drop to disconnected lasting 750 ms after something active was seen, the
//   attempt time-out or the budget. While the plug-in waits for the user's VPN permission the
//   attempt clock and the budget are paused, for at most 45 s per attempt.
// - Stop confirmation: after a failed attempt, stop and read until disconnected (5 s). An
//   unconfirmed stop ends the run; a confirmed one lets a terminal error end it or moves on.
//
// Cancellation: `cancel` (or the caller's `isCancelled` predicate) ends the run with the
// cancelled outcome. `cancel` releases every wait of the run at once; the work behind a
// released wait goes on but its attempt is no longer current. A cancelled run sends no stop:
// the caller that cancels owns stopping the tunnel.
//
// Not a QObject; runs on the event loop of its caller. Destroying the coordinator mid-run ends the
// run at its next wait (its awaiter, if alive, gets OwnerGone); it sends no stop, and work the
// run handed to its callbacks goes on.
class VpnConnectionCoordinator {
 public:
  using Profiles = QList<model::ServerConnectionProfile>;

  // The run's collaborators, all supplied by the connect flow.
  struct Inputs {
    QList<model::Server> candidates;
    std::function<QCoro::Task<Profiles>(const model::Server&)> profilesFor;
    QSet<std::int64_t> recentlySuccessfulServerIds;
    QString networkType;
    std::function<QCoro::Task<nlohmann::ordered_json>()> captureNetwork;
    std::function<bool()> antiDpiEnabled;
    std::function<bool()> isCancelled;
    std::function<QCoro::Task<model::VpnConnectionSnapshot>()> readSnapshot;
    // Given the attempt copy of the server and a predicate that is true only while the attempt
    // is still current; the callback checks it before each step that touches the VPN.
    std::function<QCoro::Task<void>(model::Server, std::function<bool()> isCurrentAttempt)> startAttempt;
    std::function<QCoro::Task<void>()> stopVpn;
    std::function<void(const nlohmann::ordered_json&)> recordEvent;
  };

  // `quickProbeTimeout` of none or zero turns the quick first pass off.
  VpnConnectionCoordinator(std::chrono::microseconds overallBudget,
                           std::optional<std::chrono::microseconds> quickProbeTimeout, Clock& clock, Timers& timers);
  ~VpnConnectionCoordinator();
  VpnConnectionCoordinator(const VpnConnectionCoordinator&) = delete;
  VpnConnectionCoordinator& operator=(const VpnConnectionCoordinator&) = delete;

  std::chrono::microseconds overallBudget() const { return overallBudget_; }
  std::optional<std::chrono::microseconds> quickProbeTimeout() const { return quickProbeTimeout_; }

  // Attempt failures end up in the outcome; the task does not throw for them.
  ScopedTask<VpnConnectionOutcome> run(Inputs inputs);

  // Safe at any time and more than once. Takes effect at the run's next check and releases
  // whatever the run waits for (delay, start, read, stop) at once.
  void cancel();

  // The VPN's state changed: the poll waiting for its next turn reads now instead, so an attempt
  // sees its tunnel come up at once rather than up to one poll interval later.
  void pollNow();

  // Candidates of a manual connect: the selected server, then available managed servers of its
  // country, at most four, each id once. An unavailable selected server is left out.
  static QList<model::Server> candidates(const QList<model::Server>& servers, const model::Server& selected);

  // What the run shares with `cancel` and with callbacks that may outlive the run.
  struct Core;

 private:
  std::chrono::microseconds overallBudget_;
  std::optional<std::chrono::microseconds> quickProbeTimeout_;
  Clock& clock_;
  Timers& timers_;
  std::shared_ptr<Core> core_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
