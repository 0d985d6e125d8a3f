/*
 * Runs loads and selections through a queue and latency refreshes beside it, publishing each step
 * as a new ServersState. fetchServers and selectServer hand loadServers or storeSelection to the
 * handler together with completed and failed, which publish the idle or the error state.
 * refreshPings instead spawns runRefresh, which measures, feeds the cache and merges the smoothed
 * values into the list. Because a refresh can overlap a queued operation, code that resumes after
 * a co_await reads state() again.
 */
#include "feature/server/servers/controller/servers_controller.h"

#include <algorithm>
#include <chrono>

#include "common/async/guarded.h"
#include "common/errors/error_utils.h"
#include "common/logging/app_logger.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// When every probe failed although values were known, the network may just have blinked.
constexpr auto kAllFailedRetryDelay = 1s;

}  // namespace

ServersController::ServersController(ServerRepository& repository, ServerPingService& pingService, Clock& clock,
                                     Timers& timers, QObject* parent)
    : BaseStateController(ServersState{}, parent),
      SequentialControllerHandler(static_cast<BaseController&>(*this)),
      repository_(repository),
      pingService_(pingService),
      clock_(clock),
      timers_(timers) {}

// The queued operations and their callbacks reach this controller's members: they end first.
ServersController::~ServersController() { endHandledOperations(); }

Future<void> ServersController::fetchServers() {
  return handle([this] { return loadServers(); }, [this] { return completed(); },
                [this](std::exception_ptr e) { return failed(std::move(e)); });
}

Future<void> ServersController::selectServer(std::optional<std::int64_t> id) {
  return handle([this, id] { return storeSelection(id); }, [this] { return completed(); },
                [this](std::exception_ptr e) { return failed(std::move(e)); });
}

ScopedTask<void> ServersController::loadServers() {
  {
    // The reference stays inside this block: by the time the co_await below resumes, other states
    // may have been published.
    const ServersState& s = state();
    setState(ServersState::loading(s.servers, s.selectedServerId, s.pingValuesHidden));
  }
  QList<model::Server> loaded = co_await repository_.getAllServers();
  QList<model::Server> servers = cache_.mergeInto(std::move(loaded));
  // The flag is set once a list has arrived, so a load that fails in getAllServers leaves the
  // clearing to the next one.
  if (!initialSelectionCleared_) {
    initialSelectionCleared_ = true;
    // A selection left from an earlier run is not carried into this one.
    if (std::any_of(servers.cbegin(), servers.cend(), [](const auto& s) { return s.selected; })) {
      co_await repository_.clearSelectedServer();
      for (auto& s : servers) s.selected = false;
    }
  }
  // An unavailable server keeps its selected flag in the list but does not become the state's
  // selection; the first one that is both selected and available wins.
  std::optional<std::int64_t> selected;
  for (const auto& s : servers) {
    if (s.selected && s.available) {
      selected = s.id;
      break;
    }
  }
  setState(ServersState::idle(std::move(servers), selected, false));
}

ScopedTask<void> ServersController::storeSelection(std::optional<std::int64_t> id) {
  if (id) {
    const auto& current = state().servers;
    const auto found =
        std::find_if(current.cbegin(), current.cend(), [&](const model::Server& s) { return s.id == *id; });
    // An unknown or unavailable id is dropped before anything is stored, so the old selection
    // stays.
    if (found == current.cend() || !found->available) co_return;
    {
      const ServersState& s = state();
      setState(ServersState::loading(s.servers, s.selectedServerId, s.pingValuesHidden));
    }
    co_await repository_.setSelectedServerId(*id);
  } else {
    co_await repository_.clearSelectedServer();
  }
  // Read again after the await, since a latency refresh may have published new pings meanwhile. A
  // null id clears the flag on all servers.
  QList<model::Server> servers = state().servers;
  for (auto& s : servers) s.selected = id && s.id == *id;
  setState(ServersState::idle(std::move(servers), id, state().pingValuesHidden));
}

ScopedTask<void> ServersController::completed() {
  const ServersState& s = state();
  setState(ServersState::idle(s.servers, s.selectedServerId, s.pingValuesHidden));
  co_return;
}

ScopedTask<void> ServersController::failed(std::exception_ptr error) {
  reportError(error);
  co_return;
}

void ServersController::reportError(const std::exception_ptr& error) {
  const auto presentation = ErrorUtils::toPresentationError(error);
  AppLogger::warning("Servers controller fetch failed",
                     {{"error", describeException(error)}, {"presentation_error", presentation->toString().toStdString()}});
  const ServersState& s = state();
  setState(ServersState::error(s.servers, s.selectedServerId, s.pingValuesHidden));
}

void ServersController::refreshPings() {
  if (refreshingPings_ || isDisposed()) return;
  QList<model::Server> merged = cache_.mergeInto(state().servers);
  if (!cache_.isRefreshDue(merged, clock_.monotonic())) return;
  refreshingPings_ = true;
  setState(ServersState::idle(merged, state().selectedServerId, true));
  lifetime_.spawn(runRefresh(std::move(merged), lifetime_.beginAttempt()), "servers latency refresh");
}

void ServersController::dispose() {
  // A measurement on its way is dropped with its attempt.
  lifetime_.endAttempts();
  BaseStateController<ServersState>::dispose();
}

ScopedTask<void> ServersController::runRefresh(QList<model::Server> servers, Attempt refresh) {
  std::exception_ptr error;
  try {
    co_await measure(std::move(servers), refresh);
  } catch (...) {
    error = std::current_exception();
  }
  refreshingPings_ = false;
  if (error) reportError(error);
  // A successful measurement has already unhidden the values; after a failed one reportError
  // leaves them hidden, and passing s.kind on here preserves the error kind.
  if (state().pingValuesHidden) {
    const ServersState& s = state();
    setState(ServersState{s.kind, s.servers, s.selectedServerId, false});
  }
}

ScopedTask<void> ServersController::measure(QList<model::Server> servers, Attempt /*refresh*/) {
  if (servers.isEmpty()) co_return;
  ServerPingMap pings = co_await pingService_.measureForServers(servers);
  // An empty result counts as all failed too. The retry runs once and only if a value is cached;
  // its result is taken even if all probes fail again, and the cache then keeps the earlier
  // values.
  const bool allFailed = std::none_of(pings.cbegin(), pings.cend(), [](const auto& v) { return v.has_value(); });
  if (allFailed && cache_.hasAnyValue()) {
    co_await timers_.sleep(kAllFailedRetryDelay);
    pings = co_await pingService_.measureForServers(servers);
  }
  applyMeasuredPings(pings);
}

void ServersController::applyMeasuredPings(const ServerPingMap& pings) {
  // The list may have been reloaded while the probes ran: values go onto the current list by id,
  // so a measurement never brings back servers or fields of an older list.
  const ServersState& s = state();
  // apply must come before mergeInto, which reads what it stored. With samples 40 and 90 and a new
  // 50, the sorted list is 40, 50, 90 and index 3 / 2 = 1 gives 50 as the ping shown.
  cache_.apply(s.servers, pings, clock_.monotonic());
  setState(ServersState::idle(cache_.mergeInto(s.servers), s.selectedServerId, false));
}

}  // namespace tovrin
