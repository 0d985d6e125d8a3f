#include "window/session_bus_ahead.h"

#include <QDBusConnection>
#include <QThread>

namespace tovrin::runner {

SessionBusAhead::SessionBusAhead() {
  // Qt takes the first thread that asks it anything for the main thread: this one, not the bus's.
  (void)QThread::currentThread();
  thread_ = std::thread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

SessionBusAhead::~SessionBusAhead() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrin::runner
