#pragma once

namespace tovrin::runner {

// Asks Qt for the session bus on the calling thread, before the QApplication is made. Qt's
// accessibility bridge asks for it as the event loop starts, and the GUI thread waits for the
// answer; without a bus address libdbus first forks a launcher, and a fork costs the more the
// bigger the process has grown (the application library loaded). Asked here, the process is still
// small, and Qt keeps the answer (a connection, or none) for the bridge, the tray and the portals.
// Asked on the GUI thread, which waits meanwhile, and before any thread of ours or of the
// QApplication runs: a fork beside busy threads can leave the child stuck on a lock one of them
// held (seen with the sanitizer's allocator) before it execs the launcher.
// When no bus can be had at all (no address, no user bus, no launcher installed), Qt gets an
// address that fails at once instead: the fork would only find the launcher missing, and after a
// fork every page the process writes faults once more.
void askForSessionBusEarly();

// What libdbus would find, in its order, when asked for the session bus.
struct SessionBusPlaces {
  bool addressGiven = false;  // DBUS_SESSION_BUS_ADDRESS
  bool userBusThere = false;  // the user bus socket in the runtime folder
  bool displayGiven = false;  // an X display to start a bus for
  bool launcherInstalled = false;  // looked for only when nothing before it answers
};

SessionBusPlaces sessionBusPlacesNow();

// Whether asking would fork a launcher that is not installed, and find no bus.
bool onlyAVainLaunchAhead(const SessionBusPlaces& places);

}  // namespace tovrin::runner
