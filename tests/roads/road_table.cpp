/*
 * Collects the roads into one table, runs them, and chooses which roads and points a sweep takes.
 * A plain run writes the events it met to a record file, and firstRunOf reads them back, or walks
 * the road itself when no usable record exists. Both go through RoadRun, whose setUp must succeed
 * before go. The choices depend on environment variables and on hashes of names and the seed, so
 * the same seed repeats them in the same test program.
 */
#include "road_table.h"
#include "sampling.h"

#include "steps.h"

#include "feature/vpn/vpn_scope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tovrin::roads {
namespace {

// The points a sweep takes of a road in CI.
constexpr int kCiPoints = 1;

// An empty path means TOVRIN_ROAD_RECORDS is unset or empty, which turns off both writing and
// reading of records.
QString recordPath(const Road& road) {
  const QByteArray folder = qgetenv("TOVRIN_ROAD_RECORDS");
  if (folder.isEmpty()) return {};
  return QString::fromLocal8Bit(folder) + u'/' + QString::fromStdString(road.name) + QStringLiteral(".points");
}

// Which build of the test program wrote a record: a record of another build may name points the
// roads no longer meet.
QString programStamp() {
  const QFileInfo program(QCoreApplication::applicationFilePath());
  return QStringLiteral("program %1 %2").arg(program.size()).arg(program.lastModified().toMSecsSinceEpoch());
}

// Writes beside the final name and renames at the end, so a reader never finds a half-written
// record under that name. A record that cannot be opened is skipped silently: firstRunOf then
// makes a run of its own.
void writeRecord(const Road& road, const std::vector<Point>& events) {
  const QString path = recordPath(road);
  if (path.isEmpty()) return;
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path + QStringLiteral(".part"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QTextStream out(&file);
  out << programStamp() << '\n';
  for (const Point& point : events) out << toLine(point) << '\n';
  out.flush();
  file.close();
  // QFile::rename does not overwrite, so an older record has to go first.
  QFile::remove(path);
  QFile::rename(path + QStringLiteral(".part"), path);
}

// Null means no usable record, while an empty vector is a valid record without events. One line
// that does not parse rejects the whole record.
std::optional<std::vector<Point>> readRecord(const Road& road) {
  const QString path = recordPath(road);
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QTextStream in(&file);
  if (in.readLine() != programStamp()) return std::nullopt;
  std::vector<Point> events;
  while (!in.atEnd()) {
    const std::optional<Point> point = pointFromLine(in.readLine());
    if (!point) return std::nullopt;
    events.push_back(*point);
  }
  return events;
}

}  // namespace

const char* describe(Sweep sweep) {
  switch (sweep) {
    case Sweep::teardown:
      return "teardown";
    case Sweep::fileFault:
      return "file fault";
    case Sweep::backendFault:
      return "backend fault";
  }
  return "?";
}

void PrintTo(const Road* road, std::ostream* out) { *out << road->name; }

// Built on the first call and constant afterwards, so the pointers roadsFor hands out stay valid
// until the program exits.
const std::vector<Road>& roadTable() {
  static const std::vector<Road> table = [] {
    std::vector<Road> roads;
    addStartRoads(roads);
    addSignInRoads(roads);
    addPairingRoads(roads);
    addHomeRoads(roads);
    addConnectRoads(roads);
    addProfileRoads(roads);
    addPurchaseRoads(roads);
    addSupportRoads(roads);
    addUpdateRoads(roads);
    return roads;
  }();
  return table;
}

std::vector<const Road*> roadsFor(std::optional<Sweep> sweep) {
  std::vector<const Road*> out;
  for (const Road& road : roadTable()) {
    if (!sweep || exemption(road, *sweep).empty()) out.push_back(&road);
  }
  return out;
}

// The empty string doubles as "not exempt", so an entry with an empty reason would not keep the
// road out of its sweep.
std::string exemption(const Road& road, Sweep sweep) {
  for (const auto& [exempt, reason] : road.exempt) {
    if (exempt == sweep) return reason;
  }
  return {};
}

Road whileConnected(Road road) {
  road.name += "WhileConnected";
  road.connected = true;
  return road;
}

// The walk is built from the world, so the world must stay declared before it in the class.
RoadRun::RoadRun(const Road& road) : world(road), walk(world) {}

bool RoadRun::setUp() {
  const Road& road = world.road;
  if (road.before && !road.before(world)) {
    ADD_FAILURE() << "the earlier starts did not get through";
    return false;
  }
  if (road.setUp && !road.setUp(walk)) {
    ADD_FAILURE() << "the road's set-up stopped at " << walk.stoppedAt().toStdString() << ": "
                  << walk.said().toStdString();
    return false;
  }
  if (road.connected && (!world.hasProgram() || world.program().vpn().state() != model::VpnState::connected)) {
    ADD_FAILURE() << "the road's set-up did not bring the tunnel up";
    return false;
  }
  // The set-up's leftover work settles before the watch begins, so that its events do not count as
  // the road's.
  if (road.setUp) settle(world);
  walk.beginRoad();
  world.watch.begin();
  return true;
}

bool RoadRun::go() { return world.road.walk(walk); }

// A failed set-up gives no events. A walk that stops fails the test, yet the events up to that
// point are still returned.
std::vector<Point> firstRunOf(const Road& road) {
  if (std::optional<std::vector<Point>> recorded = readRecord(road)) return *recorded;
  RoadRun run(road);
  if (!run.setUp()) return {};
  EXPECT_TRUE(run.go()) << "the road stopped at " << run.walk.stoppedAt().toStdString() << ": "
                        << run.walk.said().toStdString();
  return run.world.watch.events();
}

void plainRun(const Road& road) {
  RoadRun run(road);
  ASSERT_TRUE(run.setUp());
  ASSERT_TRUE(run.go()) << "the road stopped at " << run.walk.stoppedAt().toStdString() << ": "
                        << run.walk.said().toStdString();
  // Copied before the checks and the settling, so nothing they cause gets into the record.
  const std::vector<Point> events = run.world.watch.events();
  if (road.holds) road.holds(run.walk);
  // A fatal failure inside `holds` only leaves that function, so it is caught here; a run that
  // failed leaves no new record.
  if (::testing::Test::HasFailure()) return;
  settle(run.world);
  writeRecord(road, events);
  expectKept(run.walk);
}

bool broughtByTheWalk(const std::vector<Point>& events, const Point& point) {
  const auto at = std::find(events.begin(), events.end(), point);
  // A reverse iterator's base is one past its element, hence the minus one. With step, write,
  // step, write, the last step is at index 2: the write at 1 counts, the one at 3 does not, nor
  // does that step itself.
  const auto lastStep =
      std::find_if(events.rbegin(), events.rend(), [](const Point& each) { return each.kind == PointKind::step; });
  return at != events.end() && lastStep != events.rend() && at < lastStep.base() - 1;
}

// Being set is enough: even an empty value or 0 turns this on. TOVRIN_SWEEP_ONLY does too, so that
// `wanted` filters all the points and not a sample.
bool everyPoint() {
  return std::getenv("TOVRIN_SWEEP_EVERY_POINT") != nullptr || std::getenv("TOVRIN_SWEEP_ONLY") != nullptr;
}

bool wanted(const std::string& description) {
  const char* only = std::getenv("TOVRIN_SWEEP_ONLY");
  return only == nullptr || description.find(only) != std::string::npos;
}

bool sweptThisRun(const Road& road, Sweep sweep) {
  if (everyPoint() || std::getenv("TOVRIN_SWEEP_POINTS") != nullptr || std::getenv("TOVRIN_SWEEP_ALL") != nullptr) {
    return true;
  }
  std::vector<Sweep> sweeps;
  for (Sweep each : {Sweep::teardown, Sweep::fileFault, Sweep::backendFault}) {
    if (exemption(road, each).empty()) sweeps.push_back(each);
  }
  if (sweeps.empty()) return false;
  // With teardown exempt, two sweeps remain; a hash of 7 gives index 1, the backend fault, and the
  // file-fault sweep gets false.
  return sweeps[std::hash<std::string>{}(road.name + "/sweep/" + sweepSeed()) % sweeps.size()] == sweep;
}

std::string sweepSeed() {
  const char* seed = std::getenv("TOVRIN_SWEEP_SEED");
  return seed != nullptr ? seed : "";
}

std::vector<std::size_t> sampleOf(std::size_t total, int count, const std::string& salt) {
  if (const char* asked = std::getenv("TOVRIN_SWEEP_POINTS")) count = std::atoi(asked);
  // atoi gives 0 for text that is not a number, which falls back to the CI count here.
  if (count <= 0) count = kCiPoints;
  std::vector<std::size_t> out;
  // A total of 0 ends here with no indices, so the modulo below never divides by zero.
  if (everyPoint() || total <= std::size_t(count)) {
    for (std::size_t i = 0; i < total; ++i) out.push_back(i);
    return out;
  }
  const std::size_t offset = std::hash<std::string>{}(salt + "/" + sweepSeed()) % total;
  // Multiplying before dividing keeps the spacing even, and the modulo wraps past the end. A total
  // of 10, a count of 3 and an offset of 7 give 7, 0 and 3.
  for (int i = 0; i < count; ++i) out.push_back((offset + std::size_t(i) * total / std::size_t(count)) % total);
  return out;
}

}  // namespace tovrin::roads
