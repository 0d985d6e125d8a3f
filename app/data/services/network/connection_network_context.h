#pragma once

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/async/broadcast.h"
#include "common/json/json.h"
#include "common/time/clock.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "data/services/network/connection_network_snapshot.h"
#include "data/services/network/connectivity_facility.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

// The process's current network snapshot. Captures on demand, one capture at a time; when the
// snapshot changes it tells the API transport and writes a "network_change" event. One per
// process, owned by the dependency wiring.
class ConnectionNetworkContext final : public QObject {
 public:
  // Bound of each native or connectivity read; a slower read counts as absent.
  static constexpr std::chrono::milliseconds kReadTimeout{500};

  // The native capture map; fails when there is no native source.
  using NativeReader = std::function<QCoro::Task<Json>()>;

  struct Dependencies {
    NativeReader readNative;
    ConnectivityFacility& connectivity;
    DiagnosticSinkSlot& diagnostics;
    std::function<void()> networkChanged;
    const Clock& clock;
    Timers& timers;
  };

  explicit ConnectionNetworkContext(Dependencies deps, QObject* parent = nullptr);
  ~ConnectionNetworkContext() override;

  // The map form of a freshly captured snapshot. Callers during a capture share it.
  Future<Json> capture();
  // The map form of the current snapshot, without any I/O.
  Json snapshot() const { return current_.toMap(); }
  QString type() const { return current_.type; }
  const ConnectionNetworkSnapshot& current() const { return current_; }

  // Starts following the system's connectivity changes; later calls do nothing.
  void ensureMonitoring();

 private:
  ScopedTask<Json> captureNow();
  void onCaptureDone();
  void onConnectivityChanged();

  Dependencies deps_;
  ConnectionNetworkSnapshot current_;
  std::optional<Future<Json>> pending_;
  // Tells a finished capture whether it is still the pending one: a caller resumed by its
  // result may already have started the next.
  std::uint64_t captureSerial_ = 0;
  bool recapture_ = false;
  bool monitoringStarted_ = false;
  Subscription monitoring_;

 public:
  // A capture in flight ends with this object; its callers then see OwnerGone.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin
