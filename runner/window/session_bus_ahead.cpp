#include "window/session_bus_ahead.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace tovrin::runner {
namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kUserBusName[] = "/bus";
// The launcher libdbus runs for a display. Its path is built into libdbus; one found on the search
// path counts as well, for a system that builds libdbus with another.
constexpr char kLauncher[] = "/usr/bin/dbus-launch";
constexpr char kLauncherName[] = "dbus-launch";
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
  // The search path is walked only when the launcher is what libdbus would come to.
  if (!places.addressGiven && !places.userBusThere && places.displayGiven) {
    places.launcherInstalled = ::access(kLauncher, X_OK) == 0 ||
                               !QStandardPaths::findExecutable(QString::fromLatin1(kLauncherName)).isEmpty();
  }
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
