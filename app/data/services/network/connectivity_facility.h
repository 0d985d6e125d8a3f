#pragma once

#include "common/async/broadcast.h"
#include "platform/connectivity.h"

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QNetworkInformation;

namespace tovrin {

using ConnectivityResults = std::vector<platform::ConnectivityKind>;

// The system's view of which networks are up, and its changes.
class ConnectivityFacility {
 public:
  virtual ~ConnectivityFacility() = default;
  // Fails when the system cannot be asked.
  virtual QCoro::Task<ConnectivityResults> checkConnectivity() = 0;
  // The results after each change; consecutive equal lists are dropped. A failed read after a
  // change arrives as an error event.
  virtual Broadcast<ConnectivityResults>& connectivityChanges() = 0;
};

class ConnectivityUnavailable : public std::runtime_error {
 public:
  ConnectivityUnavailable() : std::runtime_error("connectivity cannot be read") {}
};

// Over the platform monitor. The system is watched only while someone listens; Qt's network
// information, when a backend loads, is one more trigger for a re-read.
class SystemConnectivityFacility final : public QObject, public ConnectivityFacility {
 public:
  // Loading Qt's backend takes milliseconds (plug-ins, a bus connection) and the monitor already
  // watches: it loads this long after watching began, once the start is over.
  static constexpr std::chrono::milliseconds kNetworkInformationDelay{1000};

  // Gives Qt's network information, loading its default backend; null when none loads.
  using NetworkInformationLoader = std::function<QNetworkInformation*()>;

  // `useNetworkInformation` false leaves Qt's network information backend unloaded; an empty
  // loader is Qt's own.
  explicit SystemConnectivityFacility(std::unique_ptr<platform::ConnectivityMonitor> monitor,
                                      bool useNetworkInformation = true, QObject* parent = nullptr,
                                      std::chrono::milliseconds networkInformationDelay = kNetworkInformationDelay,
                                      NetworkInformationLoader loadNetworkInformation = {});
  ~SystemConnectivityFacility() override;

  QCoro::Task<ConnectivityResults> checkConnectivity() override;
  Broadcast<ConnectivityResults>& connectivityChanges() override { return changes_; }

 private:
  void startWatching();
  void stopWatching();
  void loadNetworkInformation();
  void onSystemChange();

  std::unique_ptr<platform::ConnectivityMonitor> monitor_;
  bool useNetworkInformation_;
  NetworkInformationLoader loadBackend_;
  Broadcast<ConnectivityResults> changes_;
  QTimer networkInformationDelay_;
  QMetaObject::Connection networkInformation_;
};

}  // namespace tovrin
