#include "window/session_bus_ahead.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFileInfo>

#include <unistd.h>

namespace tovrin::runner {
namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kUserBusName[] = "/bus";
// The launcher libdbus runs for a display; its path is built into libdbus.
constexpr char kLauncher[] = "/usr/bin/dbus-launch";
// Connecting to a file that is no socket is refused at once.
constexpr char kNoBusAddress[] = "unix:path=/dev/null";

}  // namespace

SessionBusPlaces sessionBusPlacesNow() {
  SessionBusPlaces places;
  places.addressGiven = !qEnvironmentVariableIsEmpty(kAddressVariable);
  const QByteArray runtimeFolder = qgetenv("XDG_RUNTIME_DIR");
  places.userBusThere =
      !runtimeFolder.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtimeFolder + kUserBusName));
  places.displayGiven = !qEnvironmentVariableIsEmpty("DISPLAY");
  places.launcherInstalled = ::access(kLauncher, X_OK) == 0;
  return places;
}

bool onlyAVainLaunchAhead(const SessionBusPlaces& places) {
  // Without a display libdbus gives up without forking.
  return !places.addressGiven && !places.userBusThere && places.displayGiven && !places.launcherInstalled;
}

void askForSessionBusEarly() {
  if (!onlyAVainLaunchAhead(sessionBusPlacesNow())) {
    (void)QDBusConnection::sessionBus().isConnected();
    return;
  }
  // The variable goes again at once: the programs this one starts look for a bus themselves.
  qputenv(kAddressVariable, kNoBusAddress);
  (void)QDBusConnection::sessionBus().isConnected();
  qunsetenv(kAddressVariable);
}

}  // namespace tovrin::runner
