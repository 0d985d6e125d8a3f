#pragma once

#include <QObject>

namespace tovrin {

// The one process-wide answer to "is the tunnel connected?": true exactly while the VPN scope's
// published state is connected. Owned by the dependency wiring and handed to its readers
// (device headers, catalog refresher, reachability scheduler) instead of a global.
class TunnelConnectedFlag final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool isConnected() const { return connected_; }
  void set(bool connected);

 signals:
  void changed(bool connected);

 private:
  bool connected_ = false;
};

}  // namespace tovrin
