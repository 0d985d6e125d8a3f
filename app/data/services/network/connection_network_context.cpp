/*
 * Produces network snapshots by starting a native read and a connectivity read together, each with
 * a time-out, and taking transports from the second only when the first names none that is known.
 * capture() hands out the running read through pending_; when that read ends, onCaptureDone()
 * clears it and starts one more if a change arrived meanwhile. A result that differs from current_
 * replaces it and is announced.
 */
#include "data/services/network/connection_network_context.h"

#include "common/async/task.h"

#include <QPointer>

namespace tovrin {

namespace {

// One read with its bound: a failure or a time-out gives nothing.
template <class T>
QCoro::Task<std::optional<T>> bounded(QCoro::Task<T> read, Timers& timers) {
  try {
    co_return co_await withTimeout(std::move(read), ConnectionNetworkContext::kReadTimeout, timers);
  } catch (...) {
    co_return std::nullopt;
  }
}

template <class T>
QCoro::Task<T> startRead(std::function<QCoro::Task<T>()> read) {
  // Thrown inside the coroutine, so an unset reader ends up in bounded()'s catch and counts as no
  // answer.
  if (!read) throw std::runtime_error("no reader");
  co_return co_await read();
}

// "none" is a known transport too: a native list holding just "none" is accepted and the
// connectivity result is not consulted.
bool hasKnownTransport(const Json& map) {
  const Json* list = map.is_object() ? json::find(map, "transports") : nullptr;
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& e : *list) {
    if (e.is_string() && ConnectionNetworkSnapshot::isKnownTransport(QString::fromStdString(e.get<std::string>()))) {
      return true;
    }
  }
  return false;
}

Json withoutObservedAt(Json map) {
  map.erase("observed_at");
  return map;
}

}  // namespace

// The empty map gives type "unknown" with no transports, so a first capture that finds Wi-Fi
// counts as a change. deps_ must stay declared before current_, which reads the clock from it.
ConnectionNetworkContext::ConnectionNetworkContext(Dependencies deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      current_(ConnectionNetworkSnapshot::fromNative(Json::object(), deps_.clock.now())) {}

ConnectionNetworkContext::~ConnectionNetworkContext() = default;

Future<Json> ConnectionNetworkContext::capture() {
  if (pending_ && !pending_->isReady()) return *pending_;
  const auto serial = ++captureSerial_;
  auto future = toFuture(captureNow());
  pending_ = future;
  future.onReady(lifetime_.whileAlive([this, serial] {
    // When the serial has moved on, recapture_ stays set and the newer capture's callback acts on
    // it.
    if (captureSerial_ == serial) onCaptureDone();
  }));
  return future;
}

void ConnectionNetworkContext::onCaptureDone() {
  pending_.reset();
  if (recapture_) {
    recapture_ = false;
    capture();
  }
}

ScopedTask<Json> ConnectionNetworkContext::captureNow() {
  // Both reads start now; the connectivity result is used only when the native one is unusable.
  auto native = toFuture(bounded(startRead(deps_.readNative), deps_.timers));
  // A coroutine lambda without captures: the facility is a parameter and lives in the coroutine
  // frame, while captures would die with the lambda object.
  auto connectivityRead = [](ConnectivityFacility& facility) -> QCoro::Task<ConnectivityResults> {
    co_return co_await facility.checkConnectivity();
  };
  auto connectivity = toFuture(bounded(connectivityRead(deps_.connectivity), deps_.timers));

  std::optional<Json> nativeMap = co_await native;
  Json map;
  if (nativeMap && hasKnownTransport(*nativeMap)) {
    map = std::move(*nativeMap);
  } else {
    // A native map without a known transport still supplies its other fields: {"vpn_active": true}
    // plus a Wi-Fi result becomes {"vpn_active": true, "transports": ["wifi"]}.
    map = nativeMap && nativeMap->is_object() ? std::move(*nativeMap) : Json::object();
    std::optional<ConnectivityResults> results = co_await connectivity;
    map["transports"] = results ? ConnectionNetworkSnapshot::transportNames(*results) : Json::array();
  }

  auto next = ConnectionNetworkSnapshot::fromNative(map, deps_.clock.now());
  // The time is new on each capture and would make equal networks look different.
  const bool changed = json::dump(withoutObservedAt(current_.toMap())) != json::dump(withoutObservedAt(next.toMap()));
  // Replaced before networkChanged runs, so a callback that asks for current() gets the new
  // snapshot.
  current_ = std::move(next);
  Json form = current_.toMap();
  if (changed) {
    if (deps_.networkChanged) deps_.networkChanged();
    if (const auto& sink = deps_.diagnostics.sink()) {
      Json event = Json::object();
      event["name"] = "network_change";
      event["network_type"] = current_.type.toStdString();
      event["network"] = form;
      sink->record(event);
    }
  }
  co_return form;
}

void ConnectionNetworkContext::ensureMonitoring() {
  if (monitoringStarted_) return;
  monitoringStarted_ = true;
  monitoring_ = deps_.connectivity.connectivityChanges().listen(
      lifetime_.whileAlive([this](const ConnectivityResults&) { onConnectivityChanged(); }),
      [](std::exception_ptr) {
        // A failed read after a change: the next change or capture will tell.
      });
  capture();
}

void ConnectionNetworkContext::onConnectivityChanged() {
  // The running read may have begun before this change, and capture() would just return it. The
  // flag asks for another read afterwards; several changes during one read still lead to a single
  // extra one.
  if (pending_ && !pending_->isReady()) recapture_ = true;
  capture();
}

}  // namespace tovrin
