#pragma once

#include <thread>

namespace tovrin::runner {

// Asks for the session bus on a thread of its own while the application object is being built.
// Qt's accessibility bridge asks for it as the event loop starts and the GUI thread waits for the
// answer; without a bus address libdbus first forks a launcher, and a fork costs the more the
// bigger the process has grown by then. Asked this early, Qt keeps the answer (a connection, or
// none) and the bridge, the tray and the portals get it at once. Made before the QApplication, on
// the thread that makes it; waits for its thread when destroyed.
class SessionBusAhead final {
 public:
  SessionBusAhead();
  ~SessionBusAhead();
  SessionBusAhead(const SessionBusAhead&) = delete;
  SessionBusAhead& operator=(const SessionBusAhead&) = delete;

 private:
  std::thread thread_;
};

}  // namespace tovrin::runner
