#pragma once

// What the sweeps see of a road and act on. A road's events are the screens that come on top of
// the navigator, the requests that reach the service, the steps the stores take on the disk and
// the user's own steps (a click, a link opened),
// each counted within its key from the moment the road's set-up is done. A point is one event:
// the n-th of its key. The first run of a road records its events; a sweep run arms one point
// and acts when the program gets there, however quickly or slowly it does, so a loaded machine
// meets the same points as a quiet one.

#include "platform/fake_file_system.h"
#include "support/local_backend.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrin::roads {

class Service;

enum class PointKind { screen, request, file, step };

struct Point {
  PointKind kind = PointKind::screen;
  // The screen's or sheet's name, "POST /auth/device/login" (ids in the path as ":id"), or
  // "write preferences.json" (the path below the computer's folder).
  QString key;
  int n = 1;
  bool operator==(const Point&) const = default;
};

// "screen vpn-home-screen #1".
QString describe(const Point& point);
// The record the first run leaves for the sweeps: one point a line, and back.
QString toLine(const Point& point);
std::optional<Point> pointFromLine(const QString& line);

// A request's key: its method and its path below the API prefix, without the query, each
// segment that carries a digit (an id, a token) as ":id".
QString requestKey(const std::string& method, const std::string& path);

// What a teardown destroys: the whole root, the screen on top of the navigator, or the page at
// the navigator's bottom (home and the login screen included), the rest of the program going on.
enum class Teardown { root, topScreen, rootPage };
const char* describe(Teardown what);

// The name a route goes by: its page's, or a sheet's first named widget.
QString routeName(const QWidget* route);

class Watch {
 public:
  explicit Watch(Service& service);
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Events count from here on, and so does the armed point.
  void begin();
  // The road is over: nothing more is counted or acted on (a second start looks for itself).
  void end();
  bool counting() const;

  // A screen or sheet came on top (GUI thread).
  void screenOnTop(const QString& name);
  // The user did what the walk's step `what` does (GUI thread): a point where nothing new shows
  // (the tray's menu, a switch flipped).
  void stepTaken(const QString& what);
  // Takes in the requests that reached the service since the last look (GUI thread).
  void pollRequests();
  // One step of the disk on `path` (any thread), keyed by its op and the path below the
  // computer's folder: the error to fail it with, or 0.
  int fileStep(platform::FileOp op, const QString& key);

  // Every event since `begin`, in the order they came.
  std::vector<Point> events() const;
  // Whether any event of the point's key came since `begin`.
  bool keySeen(const Point& point) const;

  // Arming a sweep run's point, before `begin`.
  void tearDownAt(const Point& point, Teardown what);
  void failFileAt(const Point& point, int error);
  void failRequestAt(const Point& point, testing::LocalBackend::RequestFault fault);

  // The teardown due now, once: the screen point came on top, or the request point is held in
  // flight. The program destroys what it names, then calls `release`.
  std::optional<Teardown> teardownDue();
  // A request held for the teardown goes on, to land on what is left.
  void release();
  // The armed point was reached and acted on: the teardown done, the failure injected.
  bool acted() const;
  // The failure injected was on a request of `key` ("GET /config"): a walk whose next step waits
  // for that request's answer knows it will not come.
  bool failedRequest(const QString& key) const;

 private:
  struct Armed {
    Point point;
    enum class Act { tearDown, failFile, failRequest } act = Act::tearDown;
    Teardown teardown = Teardown::root;
    int error = 0;
    testing::LocalBackend::RequestFault fault = testing::LocalBackend::RequestFault::serverError;
  };

  // Counts one event; with the lock held.
  int countLocked(PointKind kind, const QString& key);

  Service& service_;
  mutable std::mutex mutex_;
  bool counting_ = false;
  std::size_t requestsSeen_ = 0;
  std::map<std::pair<PointKind, QString>, int> counts_;
  std::vector<Point> events_;
  std::optional<Armed> armed_;
  // A screen or step point came: the teardown is due at the next turn.
  bool due_ = false;
  bool tornDown_ = false;
  int fileFaults_ = 0;
};

// Every step of `disk` goes to `watch` first (which may fail it), keyed by its path below `folder`.
void watchDisk(platform::FaultyFileSystem& disk, const QString& folder, Watch& watch);

}  // namespace tovrin::roads
