#include "walk.h"

#include "road_table.h"
#include "steps.h"

#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <unordered_set>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// How often the message log looks at the window: often enough for a snack bar's seconds on
// show; a step looks again itself whenever it checks for a message.
constexpr auto kMessagePoll = 50ms;
// After a message, how long a step still waits for what it brought before it counts as stopped
// (a message may only say what the step started, as the checkout's "opened in the browser" does).
constexpr auto kMessageSettle = 5s;
// Longer than the journal's batching delay (300 ms) and its write.
constexpr auto kSettle = 600ms;
constexpr auto kSettleLimit = 15s;

bool snackBarShows(Program& run) {
  if (!run.snackText().isEmpty()) return true;
  const auto bars = run.window().findChildren<CustomSnackBar*>();
  return std::any_of(bars.begin(), bars.end(), [](CustomSnackBar* bar) { return bar->isVisible(); });
}

}  // namespace

QStringList visibleMessages(Program& run) {
  QStringList texts{run.snackText()};
  for (CustomSnackBar* bar : run.window().findChildren<CustomSnackBar*>()) {
    if (!bar->isVisible()) continue;
    for (QLabel* label : bar->findChildren<QLabel*>()) texts << label->text();
  }
  for (const char* line : {"vpn-settings-retry", "vpn-settings-loading-text", "email_auth_error", "diagnostics-result",
                           "storage-notice-text", "qr-error-message", "plan-picker-error", "subscription-checkout-failed",
                           "profile-details-error-text", "login_service_unreachable_text"}) {
    const QString name = QString::fromLatin1(line);
    if (run.sees(name)) texts << run.textOf(name);
  }
  // The Telegram page says what went wrong beside its red icon.
  if (run.sees(QStringLiteral("telegram_auth_error_icon"))) texts << run.textOf(QStringLiteral("telegram_auth_status"));
  // The information page says its list failed above its retry (the same line says "no documents"
  // without one).
  if (run.sees(QStringLiteral("info-retry"))) texts << run.textOf(QStringLiteral("info-message-text"));
  texts.removeAll(QString());
  texts.removeDuplicates();
  return texts;
}

MessageRenewals::MessageRenewals() { QCoreApplication::instance()->installEventFilter(this); }

MessageRenewals::~MessageRenewals() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool MessageRenewals::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (event->type() == QEvent::Show) {
    renewed_.emplace_back(widget);
  } else if (event->type() == QEvent::EnabledChange && widget->isEnabled() &&
             qobject_cast<QAbstractButton*>(widget) != nullptr && widget->parentWidget() != nullptr) {
    // A button given back speaks for the message it stands beside.
    renewed_.emplace_back(widget->parentWidget());
  }
  return false;
}

QStringList MessageRenewals::take(const QStringList& shown) {
  std::unordered_set<const QWidget*> renewed;
  for (const QPointer<QWidget>& widget : renewed_) {
    if (widget) renewed.insert(widget.data());
  }
  renewed_.clear();
  QStringList said;
  const auto look = [&](const QWidget* widget) {
    if (!widget->isVisible()) return;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (!text.isEmpty() && shown.contains(text) && !said.contains(text)) said << text;
  };
  for (const QWidget* widget : renewed) {
    if (!widget->isVisible()) continue;
    // A page shown anew renews each of its widgets: the outermost one is looked through once.
    bool inner = false;
    for (const QWidget* up = widget->parentWidget(); up != nullptr && !inner; up = up->parentWidget()) {
      inner = renewed.contains(up);
    }
    if (inner) continue;
    look(widget);
    for (const QWidget* child : widget->findChildren<QWidget*>()) look(child);
  }
  return said;
}

World::World(const Road& road)
    : road(road), service(road.service), computer(service), databaseDisk(disk, computer.folder()), watch(service),
      plugin(road.realPlugin ? std::make_unique<PluginWorld>() : nullptr) {
  watchDisk(disk, computer.folder(), watch);
}

World::~World() {
  // A request held for the sweep goes before the program waits for quiet.
  watch.end();
  program_.reset();
  otherProgram_.reset();
}

ProgramOptions World::options() {
  return ProgramOptions{.realPlugin = plugin.get(),
                        .virtualTime = road.virtualTime,
                        .runnerChannel = road.runnerChannel,
                        .files = &disk,
                        .watch = &watch};
}

Program& World::program() {
  if (!program_) program_ = std::make_unique<Program>(computer, options());
  return *program_;
}

void World::endProgram() { program_.reset(); }

Program& World::otherProgram() {
  if (!otherProgram_) {
    otherComputer_ = std::make_unique<Computer>(service);
    otherProgram_ = std::make_unique<Program>(*otherComputer_, ProgramOptions{.virtualTime = road.virtualTime});
  }
  return *otherProgram_;
}

Walk::Walk(World& world) : world(world) {
  timer_.callOnTimeout([this] { poll(); });
  timer_.start(kMessagePoll);
}

Walk::~Walk() { timer_.stop(); }

void Walk::poll() {
  if (!world.hasProgram()) return;
  Program& program = world.program();
  if (world.road.connected && !world.plugin && program.started()) {
    if (keptUp_ != &program) {
      keepUp_ = pluginReportsUp(program, 0);
      keptUp_ = &program;
    }
    (void)keepUp_();
  }
  QStringList now = visibleMessages(program);
  if (world.hasOtherProgram() && world.otherProgram().started()) now << visibleMessages(world.otherProgram());
  const QStringList again = renewals_.take(now);
  for (const QString& text : now) {
    if (visible_.contains(text) && !again.contains(text)) continue;
    ++appeared_;
    if (!seen_.contains(text)) seen_ << text;
  }
  visible_ = now;
}

int Walk::told() {
  poll();
  return appeared_;
}

bool Walk::stop(int index, const QString& what) {
  if (stoppedAt_ < 0) {
    stoppedAt_ = index;
    stoppedWhat_ = what;
  }
  return false;
}

bool Walk::step(const QString& what, const std::function<bool()>& act, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  const int index = taken_++;
  if (index < resumeAt_) return true;
  // Taken again: it may have gone through after all.
  if (index == resumeAt_ && done()) return true;
  stepBefore_ = told();
  // A message that came while the last step went through, or since, is the program's word on this
  // one too (a page's own failure as it showed).
  const int unclaimedFrom = std::min(toldBeforeLastStep_, stepBefore_);
  if (!act()) return stop(index, what);
  world.watch.stepTaken(what);
  if (!run().waitQuietly([&] { return done() || told() > stepBefore_; }, limit) && told() <= unclaimedFrom &&
      !storageNoticeOnTop()) {
    ADD_FAILURE() << "waited " << limit.count() << " ms for '" << what.toStdString() << " or a message'; visible: "
                  << run().visibleNames().join(QStringLiteral(", ")).toStdString();
  }
  // A message can come with what the step brought (a failure the road expects to be told of).
  if (!done()) (void)run().waitQuietly(done, kMessageSettle);
  const bool through = done();
  toldBeforeLastStep_ = through ? stepBefore_ : std::numeric_limits<int>::max();
  return through || stop(index, what);
}

bool Walk::see(const QString& what, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return step(what, [] { return true; }, done, limit);
}

bool Walk::see(const QString& name) {
  return see(name, [this, name] { return run().sees(name); });
}

bool Walk::reachable(const QString& name) {
  // Out of reach is the step's answer: the road stops there, and says why if the program did.
  (void)run().waitQuietly([&] { return run().canClick(name) || told() > stepBefore_; }, kStepLimit);
  return run().canClick(name);
}

bool Walk::tap(const QString& name, const std::function<bool()>& done, const QString& what,
               std::chrono::milliseconds limit) {
  return step(what, [this, name] { return reachable(name) && run().click(name); }, done, limit);
}

bool Walk::tap(const QString& name) {
  return tap(name, [] { return true; }, name);
}

bool Walk::enter(const QString& name, const QString& text) {
  return step(
      QStringLiteral("typing in ") + name,
      [this, name, text] { return reachable(name) && run().clear(name) && run().type(name, text); },
      [] { return true; });
}

bool Walk::start(const QString& screen) {
  return step(
      QStringLiteral("the start"),
      [this] {
        run().start();
        return run().started();
      },
      [this, screen] { return screen.isEmpty() || run().sees(screen); });
}

void Walk::beginRoad() {
  taken_ = 0;
  resumeAt_ = -1;
  stoppedAt_ = -1;
  stoppedWhat_.clear();
  toldBeforeLastStep_ = std::numeric_limits<int>::max();
}

bool Walk::tryAgain(bool (*recover)(Walk&), bool (*walk)(Walk&)) {
  const int resumeAt = stoppedAt_ >= 0 ? stoppedAt_ : std::max(0, taken_ - 1);
  dismissSnackBars();
  answerStorageNotice();
  retryConfiguration();
  if (recover != nullptr) {
    beginRoad();
    if (!recover(*this)) return false;
  }
  beginRoad();
  resumeAt_ = resumeAt;
  return walk(*this);
}

void Walk::retryConfiguration() {
  Program& program = run();
  const QString retry = QStringLiteral("login_retry_configuration");
  if (!program.started() || !program.canClick(retry) || !program.click(retry)) return;
  program.waitQuietly([&] { return !program.sees(QStringLiteral("login_service_unreachable")); }, kStepLimit);
}

void Walk::dismissSnackBars() {
  const auto dismiss = [](Program& program) {
    if (!program.started() || !program.root().app()) return;
    program.navigator().messenger().hideCurrentSnackBar();
    for (CustomSnackBar* bar : program.window().findChildren<CustomSnackBar*>()) bar->hide();
    program.waitUntil([&] { return !snackBarShows(program); }, kStepLimit, QStringLiteral("no snack bar"));
  };
  dismiss(run());
  if (world.hasOtherProgram()) dismiss(world.otherProgram());
}

bool Walk::storageNoticeOnTop() { return run().started() && run().onPage(QStringLiteral("storage-notice-sheet")); }

void Walk::answerStorageNotice() {
  const QString ok = QStringLiteral("storage-notice-ok");
  if (!storageNoticeOnTop() || !run().canClick(ok) || !run().click(ok)) return;
  run().waitUntil([&] { return !storageNoticeOnTop(); }, kStepLimit, QStringLiteral("the storage notice answered"));
}

void settle(World& world) {
  Program& run = world.program();
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  for (;;) {
    run.waitUntil([&] { return world.service.quiet(); });
    const int steps = world.disk.totalSteps();
    // Turning, so that the program's own timers (the journal's batch) fall due meanwhile.
    (void)run.waitQuietly([] { return false; }, kSettle);
    if ((world.disk.totalSteps() == steps && world.service.quiet()) || std::chrono::steady_clock::now() > deadline) {
      return;
    }
  }
}

}  // namespace tovrin::roads
