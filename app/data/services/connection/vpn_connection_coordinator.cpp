/*
 * Tries candidate servers one connection profile at a time within an overall time budget, until
 * one connects or an error ends the run. run() builds a ConnectionRun, whose execute() collects
 * the profiles, fixes the order and calls attempt(); that starts the connection, follows it with
 * poll() and, after a failure, waits in stopConfirmed() until the tunnel is down. Run and
 * coordinator share one Core, through which cancel() releases the wait in progress and pollNow()
 * shortens a poll delay. Callbacks that give a task are awaited through bounded() and pauses
 * through delay(), which keeps both cancellable.
 */
#include "data/services/connection/vpn_connection_coordinator.h"

#include "common/crypto/uuid.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/services/server_endpoint_parser.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace tovrin {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using model::Server;
using model::ServerConnectionProfile;
using model::VpnConnectionSnapshot;
using model::VpnState;

namespace {

// Counts servers with at least one profile, not attempts: a quick-probed server is visited again
// later under the same count.
constexpr int kMaxVisits = 4;
constexpr int kMaxManualCandidates = 4;
// Left untouched by attempts so that the stop confirmation after the last one still fits.
constexpr microseconds kBudgetReserve = 5s;
constexpr microseconds kProfilesWait = 200ms;
constexpr microseconds kNetworkCaptureWait = 1s;
// A read that exceeds this ends the attempt in poll(), but is merely repeated in stopConfirmed().
constexpr microseconds kSnapshotReadWait = 1s;
constexpr microseconds kPollInterval = 250ms;
constexpr microseconds kQuicAttemptTimeout = 8s;
constexpr microseconds kHttp2AttemptTimeout = 15s;
// A quick attempt gets at least this many round trips of the server's last ping.
constexpr int kQuickPingFactor = 3;
// Counted per attempt, in paused time that neither the attempt's time-out nor the budget sees;
// without this limit the wait for an answer would have no end.
constexpr microseconds kPermissionWaitLimit = 45s;
// A drop to disconnected after something active was seen must last this long to end the attempt,
// so that the short gap between the plug-in's own states does not.
constexpr microseconds kDisconnectedGrace = 750ms;
constexpr microseconds kStopConfirmLimit = 5s;
constexpr microseconds kStopPollInterval = 150ms;

const QString kPermissionDenied = QStringLiteral("permission_denied");
const QString kNativeStartFailed = QStringLiteral("native_start_failed");
const QString kStopUnconfirmed = QStringLiteral("vpn_stop_unconfirmed");

// Codes that end the whole run instead of moving on to the next profile. kNativeStartFailed is not
// among them, so after it the next profile gets its turn.
bool isTerminalCode(const QString& code) {
  static const QSet<QString> terminal = {QStringLiteral("vpn_conflict"), QStringLiteral("vpn_already_active"),
                                         kPermissionDenied, QStringLiteral("config_error"), kStopUnconfirmed};
  return terminal.contains(code);
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// Only a platform exception carries a code; the other kinds of error give nothing, just like no
// error.
std::optional<QString> VpnConnectionOutcome::errorCode() const {
  if (!error) return std::nullopt;
  if (const auto* platform = std::get_if<PlatformException>(&*error)) return platform->code();
  return std::nullopt;
}

// ----- shared state and bounded waits -----

struct VpnConnectionCoordinator::Core {
  // Never reset: once cancelled, a coordinator answers every later run() with a cancelled outcome.
  bool cancelled = false;
  // The cancellable poll delay in progress.
  TimerHandle pendingDelayTimer;
  // There is room for one delay, so runs of the same coordinator must not overlap.
  std::optional<Completer<void>> pendingDelayCompleter;
  // Every other wait of the run, released by cancel().
  std::map<std::uint64_t, std::function<void()>> releasers;
  std::uint64_t nextReleaser = 0;
};

namespace {

using Core = VpnConnectionCoordinator::Core;

// Ends the poll delay in progress, if any.
void finishDelay(const std::shared_ptr<Core>& core) {
  // Both fields are emptied before the completion, because completing resumes the run at once and
  // it may already store its next delay here.
  auto completer = std::exchange(core->pendingDelayCompleter, std::nullopt);
  core->pendingDelayTimer = TimerHandle();
  if (completer) completer->complete();
}

// How a bounded wait ended.
enum class WaitEnd { value, error, timedOut, released };

// `value` is set only for WaitEnd::value and `error` only for WaitEnd::error; a time-out or
// release leaves both empty.
template <class T>
struct Waited {
  WaitEnd end = WaitEnd::value;
  std::optional<T> value;
  std::exception_ptr error;
};

// Goes on after bounded() has returned, so it holds its own copy of the completer and nothing of
// the run.
template <class T>
QCoro::Task<void> relayWaited(QCoro::Task<T> task, Completer<Waited<T>> out) {
  try {
    T value = co_await std::move(task);
    out.complete(Waited<T>{WaitEnd::value, std::move(value), nullptr});
  } catch (...) {
    // After a time-out or release nobody waits for this any more; the result is dropped.
    out.complete(Waited<T>{WaitEnd::error, std::nullopt, std::current_exception()});
  }
}

// A void task as a value task (QCoro's task keeps std::monostate for itself).
struct Done {};

// Waited<T> keeps an optional<T>, which cannot exist for void, so startAttempt and stopVpn go
// through this.
QCoro::Task<Done> asUnit(QCoro::Task<void> task) {
  co_await std::move(task);
  co_return Done{};
}

// Calls a callback that gives a task; a callback that throws before giving one fails the task.
template <class T, class F>
QCoro::Task<T> invoke(F&& make) {
  try {
    return make();
  } catch (...) {
    // The exception is passed as a parameter, which is copied into the coroutine's frame, whereas
    // a capture would die with the temporary lambda. The unreachable co_return is what makes the
    // lambda a coroutine.
    return [](std::exception_ptr e) -> QCoro::Task<T> {
      std::rethrow_exception(e);
      co_return T{};
    }(std::current_exception());
  }
}

// ----- one run -----

struct Visit {
  Server server;
  QList<ServerConnectionProfile> profiles;
  // A short first try with the first profile only; attemptTimeout() gives it less time.
  bool quickProbe = false;
};

// How one attempt ended when it did not succeed.
struct AttemptEnd {
  // Both cancelled kinds end the run the same way, but only cancelledWithEvent writes a
  // "cancelled" event.
  enum class Kind { failed, timeout, cancelled, cancelledWithEvent };
  Kind kind = Kind::failed;
  bool throughError = false;  // a start or read failure or time-out: the budget does not rename it
  std::optional<VpnConnectionOutcome::Error> error;
  // Ends the run only together with an `error`; without one the next profile is tried.
  bool terminal = false;
  std::optional<QString> stage;
  std::optional<QString> domain;
  std::optional<std::int64_t> code;
};

enum class StopResult { confirmed, unconfirmed, released };

// State of a single execute(): the visits, counters and paused time add up and are never cleared.
// The budget starts with construction.
class ConnectionRun {
 public:
  ConnectionRun(std::shared_ptr<Core> core, VpnConnectionCoordinator::Inputs inputs, microseconds budget,
                std::optional<microseconds> quickProbeTimeout, Clock& clock, Timers& timers)
      : core_(std::move(core)),
        in_(std::move(inputs)),
        budget_(budget),
        quickProbeTimeout_(quickProbeTimeout),
        clock_(clock),
        timers_(timers),
        started_(clock.monotonic()) {}

  ScopedTask<VpnConnectionOutcome> execute();

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Budget clock: paused time grows only while the plug-in waits for the user's permission.
  microseconds remaining() const { return budget_ - ((clock_.monotonic() - started_) - paused_); }
  // With a budget of 30 s this turns true once 25 s of unpaused time have passed, as the 5 s
  // reserve is then all that is left.
  bool budgetSpent() const { return remaining() <= kBudgetReserve; }
  bool predicateCancelled() const { return in_.isCancelled && in_.isCancelled(); }
  bool cancelled() const { return core_->cancelled || predicateCancelled(); }

  ScopedTask<void> collectVisits();
  void orderVisits();
  ScopedTask<std::optional<VpnConnectionOutcome>> attempt(const Visit& visit, const ServerConnectionProfile& profile,
                                                          bool& leaveVisit);
  ScopedTask<std::optional<AttemptEnd>> poll(const Server& server, microseconds attemptTimeout);
  ScopedTask<StopResult> stopConfirmed();
  ScopedTask<void> delay(microseconds length = kPollInterval);
  // Waits for `task` at most `limit`; cancel() releases the wait. The work itself goes on.
  template <class T>
  ScopedTask<Waited<T>> bounded(QCoro::Task<T> task, microseconds limit);

  microseconds attemptTimeout(const Visit& visit, const ServerConnectionProfile& profile) const;
  nlohmann::ordered_json baseRecord(const Server& attemptServer, const ServerConnectionProfile& profile,
                                    const std::optional<nlohmann::ordered_json>& network) const;
  void record(const nlohmann::ordered_json& event) const;
  std::int64_t durationMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - attemptStart_).count();
  }
  AttemptEnd endFromError(const Waited<VpnConnectionSnapshot>& read) const;
  template <class T>
  static AttemptEnd endFromFailure(const Waited<T>& waited);

  VpnConnectionOutcome cancelledOutcome() const {
    VpnConnectionOutcome o;
    o.cancelled = true;
    o.attemptedServerCount = static_cast<int>(attempted_.size());
    return o;
  }
  VpnConnectionOutcome failure(VpnConnectionOutcome::Error error, bool reportFailure) const {
    VpnConnectionOutcome o;
    o.error = std::move(error);
    o.attemptedServerCount = static_cast<int>(attempted_.size());
    o.reportFailure = reportFailure;
    return o;
  }

  std::shared_ptr<Core> core_;
  VpnConnectionCoordinator::Inputs in_;
  microseconds budget_;
  std::optional<microseconds> quickProbeTimeout_;
  Clock& clock_;
  Timers& timers_;

  // Per run.
  microseconds started_;
  // Added to by poll() and carried across attempts, so one long permission prompt does not eat the
  // time of later servers.
  microseconds paused_{0};
  QList<Visit> visits_;
  QList<Visit> order_;
  // A set, so a server tried by quick probe and again in full counts once in attemptedServerCount.
  QSet<std::int64_t> attempted_;
  std::optional<VpnConnectionOutcome::Error> lastError_;
  // Cleared after the first attempt that fails and is stopped. From then on a permission prompt
  // runs against the ordinary time-outs.
  bool permissionWaitsAllowed_ = true;
  // Once any attempt has seen the waiting-for-network state, an exhausted run is not marked for
  // failure reporting.
  bool sawNoNetwork_ = false;

  // Per attempt.
  microseconds attemptStart_{0};
  // A new flag for each attempt, shared with its start callback and set to false when the attempt
  // is over, so a late start can tell that it is outdated.
  std::shared_ptr<bool> attemptCurrent_;
  nlohmann::ordered_json base_;
  LifetimeScope lifetime_;
};

// Runs the task against a timer and a releaser in Core; whichever completes `out` first decides
// the result. The task is not stopped by a time-out, so its callback must cope with finishing
// later.
template <class T>
ScopedTask<Waited<T>> ConnectionRun::bounded(QCoro::Task<T> task, microseconds limit) {
  Completer<Waited<T>> out;
  relayWaited(std::move(task), out);
  TimerHandle timer;
  std::uint64_t releaser = 0;
  // QCoro tasks start eagerly, so the work may already be finished here and needs neither timer
  // nor releaser.
  const bool registered = !out.isCompleted();
  if (registered) {
    // The callback itself may have led to cancel(), which has then already run through the
    // releasers; one added now would not be called by it.
    if (core_->cancelled) {
      out.complete(Waited<T>{WaitEnd::released, std::nullopt, nullptr});
    } else {
      timer = timers_.startTimer(std::max(limit, microseconds::zero()),
                                 [out]() mutable { out.complete(Waited<T>{WaitEnd::timedOut, std::nullopt, nullptr}); });
      releaser = core_->nextReleaser++;
      core_->releasers.emplace(releaser,
                               [out]() mutable { out.complete(Waited<T>{WaitEnd::released, std::nullopt, nullptr}); });
    }
  }
  Waited<T> result = co_await out.future();
  // After cancel() the map has been swapped out and this erases nothing.
  if (registered) core_->releasers.erase(releaser);
  co_return result;
}

ScopedTask<VpnConnectionOutcome> ConnectionRun::execute() {
  // Phase 1, visits; phase 2, order (fixed before the first attempt).
  co_await collectVisits();
  if (core_->cancelled) co_return cancelledOutcome();
  orderVisits();

  // Phase 3, attempts, one profile at a time.
  for (const Visit& visit : std::as_const(order_)) {
    if (cancelled()) co_return cancelledOutcome();
    for (const ServerConnectionProfile& profile : visit.profiles) {
      bool leaveVisit = false;
      // An empty outcome means go on to the next profile; a filled one, success or not, ends the
      // run.
      std::optional<VpnConnectionOutcome> outcome = co_await attempt(visit, profile, leaveVisit);
      if (outcome) co_return std::move(*outcome);
      if (leaveVisit) break;
    }
    if (budgetSpent()) break;
  }

  // Exhausted: the order or the budget.
  if (cancelled()) co_return cancelledOutcome();
  VpnConnectionOutcome o;
  // Holds the last error that an attempt gave, even when later attempts only timed out. It is
  // empty when no attempt gave one, for example without a single usable candidate.
  o.error = lastError_;
  o.attemptedServerCount = static_cast<int>(attempted_.size());
  o.reportFailure = !sawNoNetwork_;
  co_return o;
}

ScopedTask<void> ConnectionRun::collectVisits() {
  QSet<std::int64_t> seen;
  for (const Server& server : std::as_const(in_.candidates)) {
    if (visits_.size() >= kMaxVisits || budgetSpent() || cancelled()) break;
    // A repeated id is dropped, so each server gets at most one visit here.
    if (!server.available || seen.contains(server.id)) continue;
    seen.insert(server.id);
    QList<ServerConnectionProfile> profiles;
    auto waited = co_await bounded(
        invoke<QList<ServerConnectionProfile>>([&] { return in_.profilesFor(server); }), kProfilesWait);
    if (waited.end == WaitEnd::released) co_return;
    // A slow or failing history costs nothing but its order.
    profiles = waited.end == WaitEnd::value ? std::move(*waited.value) : server.effectiveConnectionProfiles();
    if (!profiles.isEmpty()) visits_.append(Visit{server, std::move(profiles), false});
  }
}

// Quick mode probes servers without a recent success briefly and returns to them in full at the
// end. With A, B, C and only B recently successful the order is A quick, B, C, A. The last visit
// gets a full try at once, since no other server is left to hurry to. Four servers without recent
// success make seven entries.
void ConnectionRun::orderVisits() {
  const bool quickMode = quickProbeTimeout_ && *quickProbeTimeout_ > microseconds::zero() && visits_.size() >= 2;
  if (!quickMode) {
    order_ = visits_;
    return;
  }
  const qsizetype last = visits_.size() - 1;
  for (qsizetype i = 0; i < visits_.size(); ++i) {
    const Visit& v = visits_[i];
    if (i != last && !in_.recentlySuccessfulServerIds.contains(v.server.id)) {
      // first() relies on collectVisits() leaving out servers without profiles.
      order_.append(Visit{v.server, {v.profiles.first()}, true});
    } else {
      order_.append(v);
    }
  }
  for (qsizetype i = 0; i < last; ++i) {
    if (!in_.recentlySuccessfulServerIds.contains(visits_[i].server.id)) order_.append(visits_[i]);
  }
}

microseconds ConnectionRun::attemptTimeout(const Visit& visit, const ServerConnectionProfile& profile) const {
  const microseconds protocolTimeout =
      profile.protocol == model::VpnProtocol::quic ? kQuicAttemptTimeout : kHttp2AttemptTimeout;
  if (!visit.quickProbe) return protocolTimeout;
  microseconds base = quickProbeTimeout_.value_or(microseconds::zero());
  // With a quick time-out of 3 s, a ping of 1500 ms raises the limit to 4.5 s. A ping of 4000 ms
  // gives 12 s, which stands for HTTP/2 but is cut to 8 s for QUIC. Without a positive ping the
  // base stays.
  if (visit.server.pingMs && *visit.server.pingMs > 0) {
    base = std::max(base, microseconds(std::chrono::milliseconds(std::int64_t{*visit.server.pingMs} * kQuickPingFactor)));
  }
  return std::min(base, protocolTimeout);
}

// Fields shared by all events of one attempt. They are built once and copied, so the start and end
// events carry the same attempt_id.
nlohmann::ordered_json ConnectionRun::baseRecord(const Server& attemptServer, const ServerConnectionProfile& profile,
                                                 const std::optional<nlohmann::ordered_json>& network) const {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["name"] = "connection";
  r["attempt_id"] = utf8(crypto::uuidV4());
  r["server_id"] = attemptServer.remoteId ? nlohmann::ordered_json(utf8(*attemptServer.remoteId)) : nullptr;
  if (auto endpoint = ServerEndpointParser::parse(attemptServer.domain)) r["target"] = utf8(endpoint->host);
  r["protocol"] = profile.protocol == model::VpnProtocol::quic ? "http3" : "http2";
  const nlohmann::ordered_json* capturedType = nullptr;
  if (network && network->is_object()) {
    auto it = network->find("type");
    if (it != network->end() && !it->is_null()) capturedType = &*it;
  }
  // The captured type wins; the type from the inputs fills in when the capture failed or carried
  // none.
  r["network_type"] = capturedType != nullptr ? *capturedType : nlohmann::ordered_json(utf8(in_.networkType));
  if (network) r["network"] = *network;
  bool antiDpi = false;
  try {
    antiDpi = in_.antiDpiEnabled && in_.antiDpiEnabled();
  } catch (...) {
  }
  r["anti_dpi_enabled"] = antiDpi;
  r["stage"] = "connect";
  return r;
}

void ConnectionRun::record(const nlohmann::ordered_json& event) const {
  if (!in_.recordEvent) return;
  try {
    in_.recordEvent(event);
  } catch (...) {
    // The journal is best effort; a failing sink must not change the connect.
  }
}

// Callers must handle WaitEnd::released first, as it has no exception to rethrow. A time-out
// carries no error and therefore cannot end the run; a terminal platform code or a local storage
// failure does.
template <class T>
AttemptEnd ConnectionRun::endFromFailure(const Waited<T>& waited) {
  AttemptEnd end;
  end.throughError = true;
  if (waited.end == WaitEnd::timedOut) {
    end.kind = AttemptEnd::Kind::timeout;
    return end;
  }
  end.kind = AttemptEnd::Kind::failed;
  try {
    std::rethrow_exception(waited.error);
  } catch (const PlatformException& e) {
    end.error = e;
    end.terminal = isTerminalCode(e.code());
  } catch (...) {
    if (storageFailureLocation(waited.error)) {
      end.error = VpnConnectionOutcome::LocalFailure{waited.error};
      end.terminal = true;
    } else {
      end.error = VpnConnectionOutcome::ConnectionFailed{};
    }
  }
  return end;
}

// Makes one attempt and says how to go on: an outcome ends the run, nothing means the next
// profile, and `leaveVisit` tells the caller that the budget is spent.
ScopedTask<std::optional<VpnConnectionOutcome>> ConnectionRun::attempt(const Visit& visit,
                                                                       const ServerConnectionProfile& profile,
                                                                       bool& leaveVisit) {
  if (budgetSpent()) {
    leaveVisit = true;
    co_return std::nullopt;
  }
  if (cancelled()) co_return cancelledOutcome();

  // The profile's address, TLS name and protocol go into a copy, which is also what a successful
  // outcome returns. Without a TLS name the server's own domain stays.
  Server attemptServer = visit.server;
  attemptServer.ipAddress = profile.address;
  attemptServer.domain = profile.tlsName.value_or(visit.server.domain);
  attemptServer.vpnProtocol = profile.protocol;

  std::optional<nlohmann::ordered_json> network;
  {
    auto waited = co_await bounded(invoke<nlohmann::ordered_json>([&] { return in_.captureNetwork(); }),
                                   kNetworkCaptureWait);
    if (waited.end == WaitEnd::released) co_return cancelledOutcome();
    // A failed or slow capture only leaves the network out of the events.
    if (waited.end == WaitEnd::value) network = std::move(waited.value);
  }
  if (cancelled()) co_return cancelledOutcome();
  // The capture may have taken up to a second, so the budget is checked again before anything is
  // started.
  if (budgetSpent()) {
    leaveVisit = true;
    co_return std::nullopt;
  }

  // Taken after the capture, so that wait does not count against the attempt. The start callback
  // does: poll() measures from the same point.
  attemptStart_ = clock_.monotonic();
  const microseconds timeout = attemptTimeout(visit, profile);
  attempted_.insert(visit.server.id);
  attemptCurrent_ = std::make_shared<bool>(true);
  base_ = baseRecord(attemptServer, profile, network);
  {
    auto started = base_;
    started["outcome"] = "started";
    record(started);
  }

  // The start callback may outlive this run; its predicate holds only shared state.
  std::function<bool()> isCurrentAttempt = [current = attemptCurrent_, core = core_, predicate = in_.isCancelled]() {
    // True only while this attempt is the running one and nobody has cancelled.
    return *current && !core->cancelled && !(predicate && predicate());
  };
  std::optional<AttemptEnd> end;
  {
    auto waited = co_await bounded(
        invoke<Done>([&] { return asUnit(in_.startAttempt(attemptServer, isCurrentAttempt)); }),
        std::min(timeout, remaining() - kBudgetReserve));
    if (waited.end == WaitEnd::released) {
      *attemptCurrent_ = false;
      co_return cancelledOutcome();
    }
    if (waited.end != WaitEnd::value) end = endFromFailure(waited);
  }
  if (!end) {
    // Here an empty result means success, the reverse of what it means for attempt().
    end = co_await poll(attemptServer, timeout);
    if (!end) {
      // Success: poll recorded the event.
      VpnConnectionOutcome o;
      o.server = attemptServer;
      o.profile = profile;
      o.attemptedServerCount = static_cast<int>(attempted_.size());
      o.reportFailure = true;
      co_return o;
    }
  }
  *attemptCurrent_ = false;
  switch (end->kind) {
    case AttemptEnd::Kind::cancelled:
      co_return cancelledOutcome();
    case AttemptEnd::Kind::cancelledWithEvent: {
      auto event = base_;
      event["outcome"] = "cancelled";
      event["duration_ms"] = durationMs();
      record(event);
      co_return cancelledOutcome();
    }
    case AttemptEnd::Kind::failed:
    case AttemptEnd::Kind::timeout:
      break;
  }

  {
    // poll() reports a spent budget as failed, which is recorded as a time-out here. A start or
    // read that threw keeps "failed" even if the budget ran out meanwhile.
    const bool timedOut = end->kind == AttemptEnd::Kind::timeout || (!end->throughError && budgetSpent());
    auto event = base_;
    event["outcome"] = timedOut ? "timeout" : "failed";
    event["duration_ms"] = durationMs();
    if (end->stage) event["stage"] = utf8(*end->stage);
    if (end->domain) event["native_error_domain"] = utf8(*end->domain);
    if (end->code) event["native_error_code"] = *end->code;
    record(event);
  }
  // An attempt without an error leaves the earlier one standing for the final outcome.
  if (end->error) lastError_ = end->error;

  // A cancelled run leaves the tunnel to whoever cancelled it.
  if (cancelled()) co_return cancelledOutcome();

  // Stop confirmation.
  const StopResult stop = co_await stopConfirmed();
  // A denied permission is the user's decision: the outcome is returned with reportFailure off.
  const bool permissionDenied = end->error && std::holds_alternative<PlatformException>(*end->error) &&
                                std::get<PlatformException>(*end->error).code() == kPermissionDenied;
  switch (stop) {
    case StopResult::released:
      co_return cancelledOutcome();
    case StopResult::unconfirmed: {
      auto event = base_;
      event["stage"] = "stop";
      event["outcome"] = "failed";
      event["error_code"] = "stop_unconfirmed";
      record(event);
      // Takes the place of the attempt's own error and ends the run, since the old tunnel may
      // still be up.
      co_return failure(PlatformException(kStopUnconfirmed), !permissionDenied);
    }
    case StopResult::confirmed:
      break;
  }
  if (end->terminal && end->error) co_return failure(*end->error, !permissionDenied);
  permissionWaitsAllowed_ = false;
  co_return std::nullopt;
}

// Reads snapshots until the attempt connects, fails, times out or is cancelled. Only success
// returns nothing, after recording its event.
ScopedTask<std::optional<AttemptEnd>> ConnectionRun::poll(const Server& server, microseconds attemptTimeout) {
  using Kind = AttemptEnd::Kind;
  const auto ended = [](Kind kind) {
    AttemptEnd e;
    e.kind = kind;
    return std::optional<AttemptEnd>(e);
  };
  // A snapshot may name the server either way: id 7 with remote id "x" matches both "local:7" and
  // "managed:x".
  const QString localKey = QStringLiteral("local:") + QString::number(server.id);
  const std::optional<QString> managedKey =
      server.remoteId ? std::optional<QString>(QStringLiteral("managed:") + *server.remoteId) : std::nullopt;

  microseconds attemptPaused{0};
  // Time of the latest read that showed the permission prompt; empty when the latest read did not.
  std::optional<microseconds> permissionMark;
  std::optional<microseconds> disconnectedSince;
  bool seenActive = false;
  const auto attemptElapsed = [&]() { return (clock_.monotonic() - attemptStart_) - attemptPaused; };

  for (;;) {
    if (budgetSpent()) co_return ended(Kind::failed);
    // Checked before the predicate, so cancel() ends the attempt without an event, while a
    // predicate that turns true between reads gets one.
    if (core_->cancelled) co_return ended(Kind::cancelled);
    if (predicateCancelled()) co_return ended(Kind::cancelledWithEvent);

    microseconds readLimit = remaining() - kBudgetReserve;
    // During a permission wait the attempt's own limit is left out, because the time since the
    // last read has not been added to the pause yet.
    if (!permissionMark) {
      const microseconds left = attemptTimeout - attemptElapsed();
      if (left <= microseconds::zero()) co_return ended(Kind::timeout);
      readLimit = std::min(readLimit, left);
    }
    auto read = co_await bounded(invoke<VpnConnectionSnapshot>([&] { return in_.readSnapshot(); }),
                                 std::min(kSnapshotReadWait, readLimit));
    if (read.end == WaitEnd::released) co_return ended(Kind::cancelled);
    if (read.end != WaitEnd::value) co_return endFromFailure(read);
    const VpnConnectionSnapshot& snapshot = *read.value;
    const microseconds afterRead = clock_.monotonic();
    if (cancelled()) co_return ended(Kind::cancelled);

    // The whole stretch since the previous read counts as paused, whatever this read shows. Prompt
    // reads at 2.0 s and 2.3 s add 0.3 s to both the attempt's and the run's pause.
    if (permissionMark) {
      const microseconds waited = afterRead - *permissionMark;
      attemptPaused += waited;
      paused_ += waited;
    }

    // Waiting for the user's VPN permission pauses both the attempt and the budget.
    if (snapshot.awaitingPermission && permissionWaitsAllowed_ && !snapshot.errorCode) {
      if (attemptPaused >= kPermissionWaitLimit) {
        AttemptEnd e;
        e.kind = Kind::timeout;
        e.error = PlatformException(kPermissionDenied);
        e.terminal = true;
        co_return e;
      }
      co_await delay();
      // Holds the time of the read, not the time after the delay, so the delay is part of the next
      // paused stretch.
      permissionMark = afterRead;
      continue;
    }
    permissionMark.reset();

    // Checked before the state is looked at: a connection that shows up after the time-out no
    // longer counts.
    if (attemptElapsed() >= attemptTimeout) co_return ended(Kind::timeout);

    // Another connection's snapshot says nothing about this attempt.
    if (snapshot.connectionKey && *snapshot.connectionKey != localKey &&
        !(managedKey && *snapshot.connectionKey == *managedKey)) {
      co_await delay();
      continue;
    }

    // A connected state without a key cannot be tied to this attempt, so polling goes on.
    if (snapshot.state == VpnState::connected && snapshot.connectionKey) {
      auto event = base_;
      event["outcome"] = "succeeded";
      event["stage"] = "tunnel";
      event["duration_ms"] = durationMs();
      record(event);
      *attemptCurrent_ = false;
      co_return std::nullopt;
    }

    if (snapshot.errorCode) {
      AttemptEnd e;
      e.kind = Kind::failed;
      e.stage = snapshot.errorStage;
      e.domain = snapshot.errorDomain;
      e.code = snapshot.errorCode;
      // Errors in the permission and profile stages end the run; from any other stage the next
      // profile is tried.
      const bool permission = snapshot.errorStage == QStringLiteral("permission");
      e.error = PlatformException(permission ? kPermissionDenied : kNativeStartFailed);
      e.terminal = permission || snapshot.errorStage == QStringLiteral("profile");
      co_return e;
    }

    if (snapshot.state == VpnState::waitingForNetwork) sawNoNetwork_ = true;
    // A disconnected state before the first active one only means that the tunnel has not begun to
    // come up.
    if (snapshot.state != VpnState::disconnected) seenActive = true;
    if (snapshot.state == VpnState::disconnected && seenActive) {
      // With reads exactly 250 ms apart, the fourth disconnected one in a row reaches the 750 ms
      // grace and ends the attempt.
      if (!disconnectedSince) disconnectedSince = afterRead;
      if (afterRead - *disconnectedSince >= kDisconnectedGrace) co_return ended(Kind::failed);
    } else {
      disconnectedSince.reset();
    }
    if (attemptElapsed() >= attemptTimeout) co_return ended(Kind::timeout);
    co_await delay();
  }
}

// The stop call and the reads after it share one limit of 5 s. Only a disconnected snapshot within
// it confirms the stop; a stop call that fails or times out is unconfirmed without any read.
ScopedTask<StopResult> ConnectionRun::stopConfirmed() {
  const microseconds start = clock_.monotonic();
  const auto sinceStart = [&]() { return clock_.monotonic() - start; };
  {
    auto waited = co_await bounded(invoke<Done>([&] { return asUnit(in_.stopVpn()); }),
                                   kStopConfirmLimit);
    if (waited.end == WaitEnd::released) co_return StopResult::released;
    if (waited.end != WaitEnd::value) co_return StopResult::unconfirmed;
  }
  for (;;) {
    microseconds left = kStopConfirmLimit - sinceStart();
    if (left <= microseconds::zero()) co_return StopResult::unconfirmed;
    auto read = co_await bounded(invoke<VpnConnectionSnapshot>([&] { return in_.readSnapshot(); }),
                                 std::min(left, kSnapshotReadWait));
    if (read.end == WaitEnd::released) co_return StopResult::released;
    // A failed or slow read is not final here: the loop tries again while time is left.
    if (read.end == WaitEnd::value) {
      if (sinceStart() >= kStopConfirmLimit) co_return StopResult::unconfirmed;
      if (read.value->state == VpnState::disconnected) co_return StopResult::confirmed;
    }
    left = kStopConfirmLimit - sinceStart();
    if (left <= microseconds::zero()) co_return StopResult::unconfirmed;
    co_await delay(std::min(kStopPollInterval, left));
    // Only cancel() breaks off the stop. The caller's predicate is not asked until execute() goes
    // on.
    if (core_->cancelled) co_return StopResult::released;
  }
}

// The cancellable delay: cancel() completes it at once.
ScopedTask<void> ConnectionRun::delay(microseconds length) {
  if (core_->cancelled) co_return;
  Completer<void> done;
  core_->pendingDelayCompleter = done;
  // The timer holds Core itself, not the run, so it can fire after the run is gone.
  core_->pendingDelayTimer = timers_.startTimer(length, [core = core_]() { finishDelay(core); });
  co_await done.future();
}

}  // namespace

// ----- coordinator -----

VpnConnectionCoordinator::VpnConnectionCoordinator(microseconds overallBudget,
                                                   std::optional<microseconds> quickProbeTimeout, Clock& clock,
                                                   Timers& timers)
    : overallBudget_(overallBudget),
      quickProbeTimeout_(quickProbeTimeout),
      clock_(clock),
      timers_(timers),
      core_(std::make_shared<Core>()) {}

VpnConnectionCoordinator::~VpnConnectionCoordinator() = default;

ScopedTask<VpnConnectionOutcome> VpnConnectionCoordinator::run(Inputs inputs) {
  // The run owns its state; nothing below touches `this` after the first wait.
  auto run = std::make_shared<ConnectionRun>(core_, std::move(inputs), overallBudget_, quickProbeTimeout_, clock_,
                                             timers_);
  co_return co_await run->execute();
}

void VpnConnectionCoordinator::cancel() {
  // Completing a wait resumes the run right here, and the run may end and drop its coordinator:
  // work only on a local reference from here on.
  std::shared_ptr<Core> core = core_;
  // Set before any wait is completed, so code resumed below sees it and begins no new wait.
  core->cancelled = true;
  core->pendingDelayTimer.cancel();
  auto delay = std::exchange(core->pendingDelayCompleter, std::nullopt);
  // Taken out of Core first: each released wait erases its own entry on resuming, which would
  // change the map during the loop.
  auto releasers = std::exchange(core->releasers, {});
  if (delay) delay->complete();
  for (auto& [id, release] : releasers) release();
}

void VpnConnectionCoordinator::pollNow() {
  std::shared_ptr<Core> core = core_;
  // Without a delay in progress there is nothing to shorten. The delays of stopConfirmed() are
  // shortened as well.
  if (core->cancelled || !core->pendingDelayCompleter) return;
  // From the event loop, not from inside whoever reported the change.
  core->pendingDelayTimer.cancel();
  core->pendingDelayTimer = timers_.startTimer(microseconds::zero(), [core] { finishDelay(core); });
}

// Gives the selected server first, then managed ones of the same country in list order, at most
// four in all. Countries compare without regard to case, so "de" matches "DE"; without a country
// only the selected server qualifies.
QList<Server> VpnConnectionCoordinator::candidates(const QList<Server>& servers, const Server& selected) {
  const QString country = selected.countryCode ? selected.countryCode->toUpper() : QString();
  QList<Server> result;
  QSet<std::int64_t> seen;
  const auto consider = [&](const Server& s) {
    // Returns before the id is noted, so an unavailable `selected` can still come in through an
    // available entry with its id in `servers`.
    if (!s.available) return;
    if (seen.contains(s.id)) return;
    seen.insert(s.id);
    const bool sameCountry = s.managed && !country.isEmpty() && s.countryCode && s.countryCode->toUpper() == country;
    if (s.id == selected.id || sameCountry) result.append(s);
  };
  consider(selected);
  for (const Server& s : servers) {
    if (result.size() >= kMaxManualCandidates) break;
    consider(s);
  }
  return result;
}

}  // namespace tovrin
