#pragma once

// The road table: every road of the suite, declared once. A road is its set-up (the service's
// options, the plug-in, earlier starts, where the walk begins, the tunnel up or not), its walk,
// and what must hold after it (the walk's own checks, `holds`, and what a second start must find).
// The plain run walks every road; the teardown sweep, the file-fault sweep and the backend-fault
// sweep each walk every road too, so a road added here is swept with no code of its own. A road
// that cannot run under a sweep names the sweep and the reason in `exempt`.

#include "walk.h"

#include "dev_backend.h"

#include <string>
#include <utility>
#include <vector>

namespace tovrin::roads {

enum class Sweep { teardown, fileFault, backendFault };
const char* describe(Sweep sweep);

struct Road {
  std::string name;

  // --- Set-up.
  devbackend::DevBackendOptions service;
  // The real plug-in with the tunnel stand-in as its tunnel; else the fake plug-in host.
  bool realPlugin = false;
  // The program's clock and timers are virtual (they follow real time while the road waits, and
  // a teardown moves them on so that what waited on them wakes).
  bool virtualTime = true;
  // False: the road serves the runner's channel itself (the real runner's pieces).
  bool runnerChannel = true;
  // Earlier starts on the computer, before the road's program; false when they failed.
  bool (*before)(World&) = nullptr;
  // In the road's program, before its points count: where the walk begins. Null: the program is
  // made but not started; the walk starts it.
  bool (*setUp)(Walk&) = nullptr;
  // The tunnel is up when the walk begins: home connected, the plug-in reporting the tunnel.
  bool connected = false;

  // --- The road.
  bool (*walk)(Walk&) = nullptr;
  // What must hold once the road went through untouched by a sweep.
  void (*holds)(Walk&) = nullptr;
  // What a second start must find beyond what the walk showed as done.
  void (*atNextStart)(Walk&, Program&) = nullptr;
  // What the user does after a service failure stopped the road, before it goes on where it
  // stopped (a page's own retry, say); null: nothing.
  bool (*again)(Walk&) = nullptr;

  // Sweeps the road cannot run under, each with its reason.
  std::vector<std::pair<Sweep, std::string>> exempt;
};

// A road as a parameterised test names it.
void PrintTo(const Road* road, std::ostream* out);

// Every road, in the order the table declares them.
const std::vector<Road>& roadTable();
// The roads a sweep walks: those it does not exempt; all of them when none is given.
std::vector<const Road*> roadsFor(std::optional<Sweep> sweep = std::nullopt);
// The reason the road gives for not running under `sweep`; empty when it runs.
std::string exemption(const Road& road, Sweep sweep);

// The same road begun with the tunnel up, named "<name>WhileConnected".
Road whileConnected(Road road);

// The parts of the table, by area (their roads' walks live beside them).
void addSignInRoads(std::vector<Road>& table);
void addPairingRoads(std::vector<Road>& table);
void addHomeRoads(std::vector<Road>& table);
void addConnectRoads(std::vector<Road>& table);
void addProfileRoads(std::vector<Road>& table);
void addPurchaseRoads(std::vector<Road>& table);
void addSupportRoads(std::vector<Road>& table);
void addUpdateRoads(std::vector<Road>& table);
void addStartRoads(std::vector<Road>& table);

// One run of a road, from its set-up to the end of its walk.
class RoadRun {
 public:
  explicit RoadRun(const Road& road);

  World world;
  Walk walk;

  // The earlier starts, the road's program to where the walk begins, the tunnel up where the
  // road wants it; then the watch counts. False (with a failure) when the set-up did not get there.
  bool setUp();
  // The walk: true when it went through.
  bool go();
};

// The events the road's first run recorded: read from the record its plain run left
// (TOVRIN_ROAD_RECORDS) when the same test program wrote it, else from a run of its own.
std::vector<Point> firstRunOf(const Road& road);
// The plain run of a road; its events are recorded for the sweeps.
void plainRun(const Road& road);

// Whether `point` came before the walk's last step in the road's first run: what the walk's own
// steps brought. One after it (a batch written after a delay) comes when the machine's pace lets
// it, or after the program ended.
bool broughtByTheWalk(const std::vector<Point>& events, const Point& point);

// The points a sweep takes: every one in the long job (TOVRIN_SWEEP_EVERY_POINT=1), else a
// sample of `count` a road (TOVRIN_SWEEP_POINTS overrides it), spread over the candidates from an
// offset that the road, the sweep and TOVRIN_SWEEP_SEED give: the indices into `total` candidates.
bool everyPoint();
// TOVRIN_SWEEP_ONLY=<text> takes, of every point, those whose description holds the text: one
// point of a report traced again.
bool wanted(const std::string& description);
std::vector<std::size_t> sampleOf(std::size_t total, int count, const std::string& salt);
// TOVRIN_SWEEP_SEED, empty when unset: another seed takes other points.
std::string sweepSeed();

}  // namespace tovrin::roads
