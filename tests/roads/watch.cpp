/*
 * Counts a road's screens, requests, disk steps and user steps by kind and key, and acts when the
 * count of the one armed point comes up. A sweep arms its point first; `begin` then starts the
 * counting and, for a request point, passes the same key and number to the backend, which does the
 * failing or holding. Screen and step points only set `due_`, which `teardownDue` later hands out,
 * while a file point answers at once with an error from `fileStep`. Disk steps can come from
 * another thread, so one mutex guards the counts, the events and the armed point; calls into the
 * backend are made outside it.
 */
#include "watch.h"

#include "road.h"

#include "support/file_faults.h"
#include "widgets/bottom_sheet.h"
#include "widgets/page_route.h"

#include <QDir>
#include <QRegularExpression>

#include <deque>

namespace tovrin::roads {
namespace {

using RequestFault = testing::LocalBackend::RequestFault;

const char* kindName(PointKind kind) {
  switch (kind) {
    case PointKind::screen:
      return "screen";
    case PointKind::request:
      return "request";
    case PointKind::file:
      return "file";
    case PointKind::step:
      return "step";
  }
  return "?";
}

// The path below the computer's folder; temporary files and set-aside copies without their
// random or dated tail.
QString pathKey(const QString& folder, const QString& path) {
  QString below = QDir::cleanPath(path);
  if (below == folder) return QStringLiteral(".");
  // The slash keeps a sibling apart: with folder "/c", "/c2/a" is not below it and keeps its whole
  // path. `folder` has to be clean already, as only `path` is cleaned here.
  if (below.startsWith(folder + u'/')) below = below.mid(folder.size() + 1);
  // With the tail cut, a file gets the same key in the recording run and in a sweep:
  // "a.json.tmp-x7" and "a.json.tmp-q2" both become "a.json.tmp-*" and count as one key.
  static const QRegularExpression tail(QStringLiteral("(\\.tmp-|\\.corrupt-).*$"));
  below.replace(tail, QStringLiteral("\\1*"));
  return below;
}

}  // namespace

QString describe(const Point& point) {
  return QString::fromLatin1(kindName(point.kind)) + u' ' + point.key + QStringLiteral(" #") + QString::number(point.n);
}

QString toLine(const Point& point) {
  return QString::fromLatin1(kindName(point.kind)) + u'\t' + QString::number(point.n) + u'\t' + point.key;
}

std::optional<Point> pointFromLine(const QString& line) {
  const QStringList parts = line.split(u'\t');
  // A key that held a tab would give four parts and be refused, so a key must not contain one.
  if (parts.size() != 3) return std::nullopt;
  Point point;
  if (parts[0] == QLatin1String("screen")) {
    point.kind = PointKind::screen;
  } else if (parts[0] == QLatin1String("request")) {
    point.kind = PointKind::request;
  } else if (parts[0] == QLatin1String("file")) {
    point.kind = PointKind::file;
  } else if (parts[0] == QLatin1String("step")) {
    point.kind = PointKind::step;
  } else {
    return std::nullopt;
  }
  bool number = false;
  point.n = parts[1].toInt(&number);
  point.key = parts[2];
  // Counting starts at 1, so a point numbered 0 or less could never come up; text that is no
  // number is refused too.
  if (!number || point.n < 1 || point.key.isEmpty()) return std::nullopt;
  return point;
}

// After the prefix, "/users/42/keys?x=1" sent with GET gives "GET /users/:id/keys". The prefix
// goes before the digits are looked at, so a digit in it changes nothing; a path without the
// prefix is kept whole. One digit is enough to turn a segment into ":id", fixed names included.
QString requestKey(const std::string& method, const std::string& path) {
  QString below = QString::fromStdString(path).section(u'?', 0, 0);
  const QString prefix = QString::fromLatin1(devbackend::DevBackend::kApiPrefix);
  if (below.startsWith(prefix)) below = below.mid(prefix.size());
  static const QRegularExpression digit(QStringLiteral("[0-9]"));
  QStringList segments = below.split(u'/');
  for (QString& segment : segments) {
    if (segment.contains(digit)) segment = QStringLiteral(":id");
  }
  return QString::fromStdString(method) + u' ' + segments.join(u'/');
}

const char* describe(Teardown what) {
  switch (what) {
    case Teardown::root:
      return "the whole root";
    case Teardown::topScreen:
      return "the screen on top";
    case Teardown::rootPage:
      return "the root page";
  }
  return "?";
}

namespace {

// The first named widget below `top` (nearest first) that `wanted` takes.
QString firstNamed(const QWidget* top, const std::function<bool(const QString&)>& wanted) {
  // Goes level by level, so a name near the top wins over one deeper down. `top` itself is not
  // asked. A hidden widget is skipped with all below it; `isHidden` tells of the widget's own
  // state, so the search also works while a parent is not on screen yet.
  std::deque<const QWidget*> queue{top};
  while (!queue.empty()) {
    const QWidget* at = queue.front();
    queue.pop_front();
    for (const QObject* child : at->children()) {
      const auto* widget = qobject_cast<const QWidget*>(child);
      if (widget == nullptr || widget->isHidden()) continue;
      if (wanted(widget->objectName())) return widget->objectName();
      queue.push_back(widget);
    }
  }
  return {};
}

}  // namespace

QString routeName(const QWidget* route) {
  if (route == nullptr) return {};
  if (const auto* page = qobject_cast<const PageRoute*>(route); page != nullptr && page->page() != nullptr) {
    // The root screen shows the login screen, home or the update in turn.
    const QString name = page->page()->objectName();
    if (name != QLatin1String("root-screen")) return name;
    const QString shown = firstNamed(page->page(), [](const QString& n) {
      return n.endsWith(u"screen") || n == QLatin1String("force-update");
    });
    // With neither a screen nor the update below it, the root keeps its own name, so the event
    // still has a key.
    return shown.isEmpty() ? name : shown;
  }
  // A sheet: its content's name, past the sheet's own parts.
  const QString content = firstNamed(route, [](const QString& n) {
    return !n.isEmpty() && !n.startsWith(u"qt_") && !n.startsWith(u"bottom-sheet") && !n.startsWith(u"sheet-");
  });
  return content.isEmpty() ? route->objectName() : content;
}

Watch::Watch(Service& service) : service_(service) {}

void Watch::begin() {
  std::size_t arrived = 0;
  // Requests of the set-up are left out: if 5 had arrived, `pollRequests` reads from the sixth on.
  if (service_.local()) arrived = service_.backend().requestCount();
  std::optional<Armed> armed;
  {
    std::lock_guard lock(mutex_);
    counting_ = true;
    requestsSeen_ = arrived;
    armed = armed_;
  }
  if (!armed || armed->point.kind != PointKind::request) return;
  // The service counts the requests of the point's key from now on, as the watch does.
  const QString key = armed->point.key;
  // A teardown needs its request still in flight, so the backend holds it instead of failing it.
  // The key is copied into the matcher, which the backend uses after this call has returned.
  const RequestFault fault = armed->act == Armed::Act::tearDown ? RequestFault::held : armed->fault;
  service_.backend().failNthRequest(armed->point.n, fault, [key](const devbackend::HttpRequest& request) {
    return requestKey(request.method, request.path) == key;
  });
}

void Watch::end() {
  bool release = false;
  {
    std::lock_guard lock(mutex_);
    counting_ = false;
    // Noted before the point is disarmed, so that the backend can be put back once the lock is
    // free. `acted` reads a request failure through the armed point, so that answer has to be
    // asked for before this call.
    release = armed_ && armed_->point.kind == PointKind::request;
    armed_.reset();
  }
  if (release && service_.local()) service_.backend().restoreRequests();
}

bool Watch::counting() const {
  std::lock_guard lock(mutex_);
  return counting_;
}

int Watch::countLocked(PointKind kind, const QString& key) {
  // A key not met before starts at 0 in the map, so its first event is #1, the number a recorded
  // point carries.
  const int n = ++counts_[{kind, key}];
  events_.push_back(Point{kind, key, n});
  return n;
}

void Watch::screenOnTop(const QString& name) {
  std::lock_guard lock(mutex_);
  if (!counting_) return;
  const int n = countLocked(PointKind::screen, name);
  // The number just counted must match: a point armed at #2 lets the first showing pass. Nothing
  // is destroyed here; the flag waits for `teardownDue`.
  if (armed_ && armed_->act == Armed::Act::tearDown && armed_->point == Point{PointKind::screen, name, n}) due_ = true;
}

void Watch::stepTaken(const QString& what) {
  std::lock_guard lock(mutex_);
  if (!counting_) return;
  const int n = countLocked(PointKind::step, what);
  if (armed_ && armed_->act == Armed::Act::tearDown && armed_->point == Point{PointKind::step, what, n}) due_ = true;
}

void Watch::pollRequests() {
  if (!service_.local()) return;
  std::size_t from = 0;
  {
    std::lock_guard lock(mutex_);
    if (!counting_) return;
    from = requestsSeen_;
  }
  const std::vector<devbackend::HttpRequest> arrived = service_.backend().requestsFrom(from);
  if (arrived.empty()) return;
  std::lock_guard lock(mutex_);
  // The lock was free while the backend was read. If the road ended or another look took these
  // requests meanwhile, the batch is dropped, so that none is counted twice. From 3 with two
  // arrived, the next look starts at 5.
  if (!counting_ || requestsSeen_ != from) return;
  requestsSeen_ += arrived.size();
  for (const devbackend::HttpRequest& request : arrived) {
    countLocked(PointKind::request, requestKey(request.method, request.path));
  }
}

int Watch::fileStep(platform::FileOp op, const QString& key) {
  std::lock_guard lock(mutex_);
  if (!counting_) return 0;
  const QString full = QString::fromLatin1(testsupport::nameOf(op)) + u' ' + key;
  const int n = countLocked(PointKind::file, full);
  // Every step is counted, failed or not. As the count moves past `n`, the fault strikes once, and
  // a retry of the same step goes through unless the disk has faults of its own.
  if (!armed_ || armed_->act != Armed::Act::failFile || armed_->point != Point{PointKind::file, full, n}) return 0;
  ++fileFaults_;
  return armed_->error;
}

std::vector<Point> Watch::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool Watch::keySeen(const Point& point) const {
  std::lock_guard lock(mutex_);
  // The point's number is not looked at: this tells whether the key came at all, even if fewer
  // times than the point asks.
  return counts_.contains({point.kind, point.key});
}

void Watch::tearDownAt(const Point& point, Teardown what) {
  std::lock_guard lock(mutex_);
  // One point is armed at a time, and a later call replaces it. A request point has to be set
  // before `begin`, which reads it to prepare the backend.
  armed_ = Armed{point, Armed::Act::tearDown, what};
}

void Watch::failFileAt(const Point& point, int error) {
  std::lock_guard lock(mutex_);
  armed_ = Armed{point, Armed::Act::failFile, Teardown::root, error};
}

void Watch::failRequestAt(const Point& point, RequestFault fault) {
  std::lock_guard lock(mutex_);
  armed_ = Armed{point, Armed::Act::failRequest, Teardown::root, 0, fault};
}

std::optional<Teardown> Watch::teardownDue() {
  std::optional<Teardown> due;
  bool requestPoint = false;
  {
    std::lock_guard lock(mutex_);
    if (!counting_ || tornDown_ || !armed_ || armed_->act != Armed::Act::tearDown) return std::nullopt;
    requestPoint = armed_->point.kind == PointKind::request;
    if (!requestPoint && !due_) return std::nullopt;
    due = armed_->teardown;
  }
  // A request point: the service holds the request until the teardown is done.
  if (requestPoint && !service_.backend().holdingRequest()) return std::nullopt;
  std::lock_guard lock(mutex_);
  // From here on later calls return nothing, and `acted` is true even before the caller has
  // destroyed anything.
  tornDown_ = true;
  return due;
}

void Watch::release() {
  if (service_.local()) service_.backend().restoreRequests();
}

bool Watch::acted() const {
  std::optional<Armed::Act> act;
  {
    std::lock_guard lock(mutex_);
    if (tornDown_ || fileFaults_ > 0) return true;
    if (armed_) act = armed_->act;
  }
  return act == Armed::Act::failRequest && service_.local() && service_.backend().injectedRequestFaults() > 0;
}

bool Watch::failedRequest(const QString& key) const {
  {
    std::lock_guard lock(mutex_);
    if (!armed_ || armed_->act != Armed::Act::failRequest || armed_->point.key != key) return false;
  }
  // `acted` takes the same mutex, which cannot be locked twice by one thread, so the block above
  // must have ended.
  return acted();
}

void watchDisk(platform::FaultyFileSystem& disk, const QString& folder, Watch& watch) {
  // The observer keeps a reference to `watch`, which must live as long as the disk can still take
  // steps. The folder is cleaned once here, as `pathKey` expects.
  disk.setObserver([folder = QDir::cleanPath(folder), &watch](platform::FileOp op, const QString& path) {
    return watch.fileStep(op, pathKey(folder, path));
  });
}

}  // namespace tovrin::roads
