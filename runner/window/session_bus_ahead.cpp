#include "window/session_bus_ahead.h"

#include <QDBusConnection>
#include <QThread>

#include <system_error>

namespace tovrin::runner {

SessionBusAhead::SessionBusAhead() {
  // Qt takes the first thread that asks it anything for the main thread: this one, not the bus's.
  (void)QThread::currentThread();
  try {
    thread_ = std::thread([] { (void)QDBusConnection::sessionBus().isConnected(); });
  } catch (const std::system_error&) {
    // No thread to spare: Qt asks for the bus itself when the event loop starts, as it always did.
  }
}

SessionBusAhead::~SessionBusAhead() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrin::runner
