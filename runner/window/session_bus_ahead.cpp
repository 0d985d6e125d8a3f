#include "window/session_bus_ahead.h"

#include <QDBusConnection>

namespace tovrin::runner {

void askForSessionBusEarly() { (void)QDBusConnection::sessionBus().isConnected(); }

}  // namespace tovrin::runner
