#pragma once

// One run of a road: the world it runs in (the service, the road's computer and its disk, the
// real plug-in where the road takes it, the watch, the programs it starts) and the walk, the
// user's steps through the program.
//
// A walk is written once for the plain run and every sweep. Each step is something the user
// does and what shows once it went through; a step stops when a message appears instead (a snack
// bar, an error line). The plain run must go through; a sweep run may stop where a message says
// why, and the backend sweep then tries the road again: the walk runs anew, the steps that went
// through are passed over, and the one that stopped is taken again. So everything a walk does to
// the program or the service happens inside a step; what lies between steps only reads.
//
// A road's own checks (`ROAD_CHECK`) hold on a road the sweep has not touched yet: in the plain
// run, and in a sweep run until its point was acted on.

#include "plugin_world.h"
#include "road.h"
#include "watch.h"

#include "platform/fake_file_system.h"
#include "support/sqlite_disk_faults.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <limits>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tovrin::roads {

struct Road;

// A step waits this long for what it brought, or for a message saying why not.
inline constexpr std::chrono::milliseconds kStepLimit{20000};

// The road's checks: `ROAD_CHECK(w) EXPECT_EQ(a, b);` checks only while the walk is clean.
#define ROAD_CHECK(walk) \
  if (!(walk).clean()) { \
  } else

// What a road showed as done, for a second start on the same computer to find.
struct Shown {
  bool signedIn = false;
  // The login screen followed a sign-out: the next start must not find the account.
  bool signedOut = false;
  std::optional<bool> bypass;  // the switch's value after a save the screen kept
  // The smart server the program held as remembered at the end of the road.
  std::optional<std::int64_t> rememberedServer;
  // Journal events the program accepted during the road, as "name/outcome".
  QStringList journaled;
  std::optional<QString> reportNumber;  // a report's number shown as sent
  bool reportKept = false;              // "it will be sent when the network is back"
  // The road is left to the next start (a sign-in method the configuration could not be read
  // for, a demanded update whose configuration did not come): the next start must take it.
  bool nextStart = false;
  // The success page of a purchase showed: the access bought.
  bool purchased = false;
};

class World {
 public:
  explicit World(const Road& road);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const Road& road;
  Service service;
  Computer computer;
  // The road's computer's disk: the watch sees (and may fail) every step first; the road's own
  // faults (a disk that fills up) come after it.
  platform::FaultyFileSystem disk;
  // The database's files under the computer's folder feel the disk's lasting faults too: a disk
  // the road makes full or read-only is so for the stores and the database alike.
  testsupport::SqliteDiskFaults databaseDisk;
  Watch watch;
  std::unique_ptr<PluginWorld> plugin;
  // What the road keeps beside its program for as long as it runs (the runner's pieces).
  std::shared_ptr<void> keep;
  // What the earlier starts left for the road's walk to know (a value they saved).
  QVariantMap memo;

  // The road's program now: made (not started) on first use, over the road's options, the disk
  // and the watch.
  Program& program();
  bool hasProgram() const { return program_ != nullptr; }
  // Ends the program (as the user quits it) so that the next `program()` is a later start.
  void endProgram();
  // The options the road's programs run with.
  ProgramOptions options();
  // Another computer on the same service, and its program (not started; no fault, no watch).
  Program& otherProgram();
  bool hasOtherProgram() const { return otherProgram_ != nullptr; }

 private:
  std::unique_ptr<Computer> otherComputer_;
  std::unique_ptr<Program> otherProgram_;
  std::unique_ptr<Program> program_;
};

// A message said again in the same words leaves the text on show unchanged: the line or snack
// bar shown anew (hidden and shown again, or made afresh), or the control beside it given back
// (a retry greyed while it ran). The widgets' own events tell it, so that it is seen however
// briefly it was gone and however seldom the walk looks.
class MessageRenewals : public QObject {
 public:
  MessageRenewals();
  ~MessageRenewals() override;
  MessageRenewals(const MessageRenewals&) = delete;
  MessageRenewals& operator=(const MessageRenewals&) = delete;

  // Those of `shown` (the messages on show now) said again since the last call.
  QStringList take(const QStringList& shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QPointer<QWidget>> renewed_;
};

class Walk {
 public:
  explicit Walk(World& world);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  World& world;
  Shown shown;
  // What a step found that later steps need, kept across a road tried again.
  QVariantMap memo;

  Program& run() { return world.program(); }
  Service& service() { return world.service; }

  // --- Steps.
  // Does `act` (false: the user cannot) and waits until `done` holds or a new message appears;
  // true once `done` holds. `act` may wait for what it needs with `reachable`.
  bool step(const QString& what, const std::function<bool()>& act, const std::function<bool()>& done,
            std::chrono::milliseconds limit = kStepLimit);
  // A step with nothing to do: waits until `done` holds or a new message appears.
  bool see(const QString& what, const std::function<bool()>& done, std::chrono::milliseconds limit = kStepLimit);
  // Waits until a widget named `name` shows.
  bool see(const QString& name);
  // Clicks `name` once a click reaches it, then waits for `done`.
  bool tap(const QString& name, const std::function<bool()>& done, const QString& what,
           std::chrono::milliseconds limit = kStepLimit);
  // Clicks `name` once a click reaches it; nothing to wait for after.
  bool tap(const QString& name);
  // Replaces the text of the field `name` with `text`, key by key, once it takes input.
  bool enter(const QString& name, const QString& text);
  // Starts the program; with `screen`, waits for it.
  bool start(const QString& screen = {});
  // Inside a step's act: waits until a click reaches `name`, or a message appeared since the step
  // began; true when the click can go.
  bool reachable(const QString& name);

  // --- Messages: what the program said while the road ran (the other computer's program too,
  // once the road started it).
  // How many messages have appeared so far.
  int told();
  QString said() const { return seen_.join(u'\n'); }
  // The user closes the snack bars before trying again; error lines stay until the next try.
  void dismissSnackBars();
  // A storage notice stays on top until answered: it is the program's word for as long as it
  // shows, and the user answers it before trying again.
  bool storageNoticeOnTop();
  void answerStorageNotice();
  // A login page that could not read the service's configuration is asked to read it again
  // first, with its own retry button, as the user would before anything else.
  void retryConfiguration();

  // Whether the road's own checks apply: the sweep has not touched the road yet.
  bool clean() const { return !world.watch.acted(); }

  // The road's own steps begin here (the set-up's are behind).
  void beginRoad();

  // --- Trying again.
  // After the walk stopped at a step: the user closes the snack bars, does what `recover` does
  // to get past the failure (null: nothing), and takes the road on where it stopped: the walk
  // runs anew, passes over the steps before the one that stopped, and takes that one again
  // (first looking whether it went through meanwhile). True when the road then went through.
  bool tryAgain(bool (*recover)(Walk&), bool (*walk)(Walk&));
  // What the stop was waiting for, for failure messages.
  const QString& stoppedAt() const { return stoppedWhat_; }

 private:
  bool stop(int index, const QString& what);
  void poll();

  QTimer timer_;
  MessageRenewals renewals_;
  // A road begun with the tunnel up: the fake plug-in brings every start up, as a real one would.
  std::function<bool()> keepUp_;
  const Program* keptUp_ = nullptr;
  QStringList visible_;
  QStringList seen_;
  int appeared_ = 0;
  // Steps taken in this run of the walk; where a resumed run takes up again (-1: a fresh walk).
  int taken_ = 0;
  int resumeAt_ = -1;
  int stoppedAt_ = -1;
  QString stoppedWhat_;
  // Messages before the step now running began, and before the last one that went through began.
  int stepBefore_ = 0;
  int toldBeforeLastStep_ = std::numeric_limits<int>::max();
};

// What the program says on screen: the snack bars on show (the profile keeps its own beside the
// application's), the error lines of the screens the roads pass, and the notice of a disk the
// stores cannot use.
QStringList visibleMessages(Program& run);

// Lets what a walk left running land (answers on their way, the journal's batch written after
// its delay), so that what comes next is its own.
void settle(World& world);

// A second start on the road's computer (no fault, no watch) finds what the walk showed as done,
// and what the road's `atNextStart` looks for.
void expectKept(Walk& walk);

}  // namespace tovrin::roads
