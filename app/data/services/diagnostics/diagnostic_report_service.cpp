/*
 * Collects diagnostic events from other threads, journals them in batches and uploads reports
 * built from the journal. Recorded events wait in a locked list until a flush takes them.
 * Operations on the store form a chain, one after another; each first compares the signed-in
 * account with the known owner, then does its disk work on the worker. Two counters mark account
 * changes: results, events and reports stamped with an older value are dropped. Since an account
 * can change at any suspension, owner and counters are checked again after waiting. Uploads run
 * outside the chain and enter it briefly to read the queue or record an outcome.
 */
#include "data/services/diagnostics/diagnostic_report_service.h"

#include "common/async/errors.h"
#include "common/async/guarded.h"
#include "common/async/scoped_request.h"
#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "common/crypto/uuid.h"
#include "common/logging/app_logger.h"
#include "common/storage/storage_error.h"
#include "common/text/text.h"
#include "common/utils/app_version.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_client.h"
#include "data/remote/mobile_api_exception.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace tovrin {
namespace {

// The span a report claims to cover. It equals the age limit the store prunes events by, and the
// two have to agree for the stated window to be true.
constexpr std::chrono::seconds kReportWindow{1800};

// The chain needs a finished link to begin with, or the first operation would wait forever.
Future<void> completedFuture() {
  Completer<void> done;
  done.complete();
  return done.future();
}

// Completes the chain link of an operation however the operation ends.
struct LinkRelease {
  Completer<void> link;
  ~LinkRelease() { link.complete(); }
};

// Trailing fields left out stay empty, so each call names only what its status has.
DiagnosticSubmitResult resultOf(DiagnosticSubmitStatus status, std::optional<QString> reportId = std::nullopt,
                                std::optional<QString> clientReportId = std::nullopt,
                                std::optional<std::int64_t> epoch = std::nullopt) {
  return DiagnosticSubmitResult{status, std::move(reportId), std::move(clientReportId), epoch};
}

QString defaultLocaleName() { return QLocale::system().name(); }
// Qt gives seconds: 7200 becomes 120, and -12600 becomes -210.
int defaultUtcOffsetMinutes() { return QDateTime::currentDateTime().offsetFromUtc() / 60; }

}  // namespace

// Stands between the API client and the service because the slot shares ownership of the sink and
// may outlive the service. The lock is held through the call, so detach waits for a record in
// progress and later calls find a null pointer.
class DiagnosticReportService::SinkForwarder final : public DiagnosticEventSink {
 public:
  explicit SinkForwarder(DiagnosticReportService* service) : service_(service) {}
  void record(const Json& event) noexcept override {
    std::lock_guard lock(mutex_);
    if (service_) service_->record(event);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    service_ = nullptr;
  }

 private:
  std::mutex mutex_;
  DiagnosticReportService* service_;
};

// Missing clock and timers fall back to the system ones. The sink is created here but gets its
// events only once initialize installs it.
DiagnosticReportService::DiagnosticReportService(DiagnosticReportServiceDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : systemClock()),
      timers_(deps_.timers ? *deps_.timers : qtTimers()),
      store_(std::make_unique<DiagnosticJournalStore>(deps_.appSupportFolder, deps_.shareTempFolder, deps_.writer)),
      forwarder_(std::make_shared<SinkForwarder>(this)),
      tail_(completedFuture()) {}

// Pending events are not flushed here. The lifetime ends first so that guarded callbacks stop,
// then the timers, then the sink is cut off from this object.
DiagnosticReportService::~DiagnosticReportService() {
  lifetime_.end();
  flushTimer_.cancel();
  maintenanceTimer_.cancel();
  forwarder_->detach();
  // The slot is emptied only while it still holds this service's sink; one installed by a newer
  // service stays.
  if (deps_.apiSinkSlot && deps_.apiSinkSlot->sink() == forwarder_) deps_.apiSinkSlot->install(nullptr);
}

// ---- recording ----

void DiagnosticReportService::record(const Json& event) noexcept {
  try {
    // Cleaning happens on the calling thread and before the lock, so a slow event does not hold up
    // other recorders.
    std::optional<Json> clean = DiagnosticSanitizer::sanitizeEvent(event, clock_.now());
    if (!clean) return;
    bool arm = false;
    {
      std::lock_guard lock(pendingMutex_);
      // When the list is full the oldest event makes room, which bounds memory while the disk
      // refuses writes or no flush has run.
      if (pending_.size() >= kMaxPending) pending_.pop_front();
      // Counter and owner are stamped under the lock that also guards their changes. flushOp
      // compares both, so an event recorded before an account change does not enter the next
      // account's journal.
      pending_.push_back(PendingItem{journalEpoch_, std::move(*clean), owner_});
      // Only the first event since the last takePending arms the timer; of three quick events, the
      // second and third find the flag set and return.
      arm = !std::exchange(flushArmed_, true);
    }
    if (!arm) return;
    // Timers belong to the thread this object lives on, so another thread posts the request there
    // instead of starting one itself.
    if (QThread::currentThread() == thread()) {
      armFlushTimer();
    } else {
      QMetaObject::invokeMethod(this, [this] { armFlushTimer(); }, Qt::QueuedConnection);
    }
  } catch (...) {
    // Out of memory: the event is lost, the caller's work is not.
  }
}

// A running timer is left as it is, so a steady stream of events cannot keep pushing the flush
// back.
void DiagnosticReportService::armFlushTimer(std::chrono::milliseconds delay) {
  if (flushTimer_.isActive()) return;
  flushTimer_ = timers_.startTimer(delay, [this] { lifetime_.spawn(flushQuietly(), "diagnostics flush"); });
}

std::vector<DiagnosticReportService::PendingItem> DiagnosticReportService::takePending() {
  std::lock_guard lock(pendingMutex_);
  std::vector<PendingItem> batch(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  // Cleared under the same lock as the list: an event that arrives just after this batch arms a
  // new flush and is not left waiting.
  flushArmed_ = false;
  return batch;
}

// Runs from the timer, where nobody could receive an exception. The retry is decided after the
// catch block from a flag.
ScopedTask<void> DiagnosticReportService::flushQuietly() {
  bool written = false;
  try {
    co_await flush();
    written = true;
  } catch (const std::exception& e) {
    AppLogger::warning("Diagnostic journal not written", {{"error", e.what()}});
  }
  if (written) {
    flushRetryDelay_ = kFlushRetryDelay;
    co_return;
  }
  // The store keeps the batch: it is written again after a while rather than only with the
  // next event, which may never come before the program ends.
  if (flushTimer_.isActive()) co_return;
  armFlushTimer(flushRetryDelay_);
  // Each failure in a row doubles the wait up to the longest one, as d, 2d, 4d; a success sets it
  // back to the first value.
  flushRetryDelay_ = std::min<std::chrono::milliseconds>(2 * flushRetryDelay_, kLongestFlushRetryDelay);
}

// The batch is taken before the operation waits its turn, so it holds what was recorded up to this
// call. An empty batch still runs, because callers also rely on flush to load the store and settle
// the owner.
ScopedTask<void> DiagnosticReportService::flush() {
  flushTimer_.cancel();
  auto batch = std::make_shared<std::vector<PendingItem>>(takePending());
  // Batches travel in shared pointers because std::function requires a copyable callable.
  std::function<ScopedTask<void>()> action = [this, batch] { return flushOp(batch); };
  co_await serialized<void>(std::move(action));
}

ScopedTask<void> DiagnosticReportService::flushOp(std::shared_ptr<std::vector<PendingItem>> batch) {
  // Has to come before the filter below: maintain may find another account and change owner_ and
  // journalEpoch_, which decide which events still belong.
  const MaintainPlan plan = co_await maintain();
  std::vector<Json> events;
  events.reserve(batch->size());
  for (auto& item : *batch) {
    // An event stamped 4 is dropped once the counter stands at 5, even if the same account signed
    // in again.
    if (item.epoch == journalEpoch_ && item.owner == owner_) events.push_back(std::move(item.event));
  }
  auto kept = std::make_shared<std::vector<Json>>(std::move(events));
  std::function<void(DiagnosticJournalStore&, Instant)> work = [kept](DiagnosticJournalStore& store, Instant now) {
    // Appending comes first and cannot be undone by a failed write: the events are then in memory
    // and go out with a later persist.
    store.appendEvents(std::move(*kept));
    store.persist(now);
  };
  co_await runMaintained<void>(plan, std::move(work));
}

// ---- the operation chain ----

template <class T>
ScopedTask<T> DiagnosticReportService::serialized(std::function<ScopedTask<T>()> action) {
  // Each operation puts its own link at the end of the chain and waits for the one before. The
  // exchange comes before the first suspension, so two operations cannot wait on the same link. An
  // action must not await serialized itself: it would wait for a link that completes only after
  // the action ends.
  Completer<void> link;
  Future<void> previous = std::exchange(tail_, link.future());
  // Destroyed with the coroutine, also on an exception; without it one failed operation would
  // block all later ones.
  LinkRelease release{link};
  co_await previous;  // completes however the previous operation ended
  // Inside the link, so operations started together do not load the files twice.
  co_await ensureLoaded();
  if constexpr (std::is_void_v<T>) {
    co_await action();
  } else {
    co_return co_await action();
  }
}

template <class T>
ScopedTask<T> DiagnosticReportService::runMaintained(MaintainPlan plan,
                                                      std::function<T(DiagnosticJournalStore&, Instant)> work) {
  // Runs the plan and the work as one job on the worker thread, where the store is used. The job
  // gets plain values and the store pointer and does not touch members of the service. One time,
  // read before the job is handed over, serves pruning and work alike.
  DiagnosticJournalStore* store = store_.get();
  const Instant now = clock_.now();
  std::function<T()> job = [store, plan = std::move(plan), now, work = std::move(work)] {
    applyPlan(*store, plan, now);
    return work(*store, now);
  };
  if constexpr (std::is_void_v<T>) {
    co_await worker_.run<void>(std::move(job));
  } else {
    co_return co_await worker_.run<T>(std::move(job));
  }
}

template <class T>
ScopedTask<T> DiagnosticReportService::maintainThen(std::function<T(DiagnosticJournalStore&, Instant)> work) {
  // For operations that need nothing between the account check and the store work. Those that
  // compare counters after maintain call the two steps themselves.
  MaintainPlan plan = co_await maintain();
  if constexpr (std::is_void_v<T>) {
    co_await runMaintained<void>(std::move(plan), std::move(work));
  } else {
    co_return co_await runMaintained<T>(std::move(plan), std::move(work));
  }
}

// The flag is set last, so a failed load throws to the waiting operation and the next one tries
// again. The stored owner becomes owner_, which lets maintain recognise a journal left by another
// account.
ScopedTask<void> DiagnosticReportService::ensureLoaded() {
  if (loaded_) co_return;
  DiagnosticJournalStore* store = store_.get();
  const Instant now = clock_.now();
  std::function<std::optional<QString>()> job = [store, now] { return store->load(now); };
  std::optional<QString> owner = co_await worker_.run<std::optional<QString>>(std::move(job));
  setOwner(std::move(owner));
  loaded_ = true;
}

// The owner is a hash of the account id, so the files do not carry the id itself. Trimming only
// tests for blankness; the hash covers the text as given. No provider, no account or a blank id
// all mean nobody is signed in.
ScopedTask<std::optional<QString>> DiagnosticReportService::readOwner() {
  if (!deps_.accountId) co_return std::nullopt;
  std::optional<QString> account = co_await deps_.accountId();
  if (!account || text::trim(*account).isEmpty()) co_return std::nullopt;
  co_return crypto::sha256Hex(account->toUtf8());
}

// Compares the live account with owner_ and changes the service's side at once, while the store's
// side travels in the plan. Each plan must therefore reach applyPlan: the next maintain finds the
// owners equal and would not ask for the reset again.
ScopedTask<DiagnosticReportService::MaintainPlan> DiagnosticReportService::maintain() {
  std::optional<QString> owner = co_await readOwner();
  MaintainPlan plan;
  plan.owner = owner;
  if (owner != owner_) {
    // The submit counter rises only if maintenance ran before. The first check after a start or a
    // clearing merely learns who is signed in, and a screen that already took a counter may still
    // submit.
    resetState(owner, maintained_);
    plan.reset = true;
  }
  maintained_ = true;
  co_return plan;
}

// The reset goes first because the cleaning after it can throw; the old owner's events are then
// gone from memory even so. A change of owner also forces the export cleaning to run again.
void DiagnosticReportService::applyPlan(DiagnosticJournalStore& store, const MaintainPlan& plan, Instant now) {
  if (plan.reset) store.reset(plan.owner);
  store.cleanObsoleteExports(plan.reset);
  store.prune(now);
}

// Brings the service's state to a new owner: events stamped earlier become stale, remembered
// results go, and listeners get an empty value.
void DiagnosticReportService::resetState(std::optional<QString> owner, bool raiseSubmitEpoch) {
  if (raiseSubmitEpoch) ++submitEpoch_;
  raiseJournalEpoch();
  setOwner(std::move(owner));
  deliveryResults_.clear();
  setDeliveryValue(std::nullopt);
}

// The lock is for record, which reads the owner on other threads. Reads on the service's own
// thread need none, since changes are made there.
void DiagnosticReportService::setOwner(std::optional<QString> owner) {
  std::lock_guard lock(pendingMutex_);
  owner_ = std::move(owner);
}

void DiagnosticReportService::raiseJournalEpoch() {
  std::lock_guard lock(pendingMutex_);
  ++journalEpoch_;
}

// ---- journal operations ----

ScopedTask<bool> DiagnosticReportService::registerConnectionFailure() {
  // The flush runs first and separately, so the events that led up to the failure are journaled
  // before it is counted. Any error answers false: no prompt is better than one based on a failed
  // store.
  try {
    co_await flush();
    std::function<ScopedTask<bool>()> action = [this] { return connectionFailureOp(); };
    co_return co_await serialized<bool>(std::move(action));
  } catch (...) {
    co_return false;
  }
}

ScopedTask<bool> DiagnosticReportService::connectionFailureOp() {
  return maintainThen<bool>([](DiagnosticJournalStore& store, Instant now) {
    const bool due = store.registerFailure(now);
    // Persisted with the same job so that the failure count and the time of the prompt survive a
    // restart.
    store.persist(now);
    return due;
  });
}

ScopedTask<void> DiagnosticReportService::connectionSucceeded() {
  try {
    std::function<ScopedTask<void>()> action = [this] { return connectionSucceededOp(); };
    co_await serialized<void>(std::move(action));
  } catch (...) {
    // The failure count is advisory.
  }
}

ScopedTask<void> DiagnosticReportService::connectionSucceededOp() {
  return maintainThen<void>([](DiagnosticJournalStore& store, Instant now) {
    store.clearFailures();
    store.persist(now);
  });
}

ScopedTask<void> DiagnosticReportService::maintainJournal() {
  try {
    std::function<ScopedTask<void>()> action = [this] { return maintainAndPersistOp(); };
    co_await serialized<void>(std::move(action));
  } catch (...) {
    // Maintenance runs again on the next tick.
  }
}

ScopedTask<void> DiagnosticReportService::maintainAndPersistOp() {
  return maintainThen<void>([](DiagnosticJournalStore& store, Instant now) { store.persist(now); });
}

// The sink is installed before the store loads; events recorded meanwhile wait in the pending
// list. If the first maintenance fails, neither the timer nor an upload pass starts from here.
ScopedTask<void> DiagnosticReportService::initialize() {
  // Without an upload function this stays false, and retryAll stops after its snapshot, leaving
  // reports queued.
  if (!uploaderBound_ && deps_.upload) uploaderBound_ = true;
  if (deps_.apiSinkSlot) deps_.apiSinkSlot->install(forwarder_);
  try {
    std::function<ScopedTask<void>()> action = [this] { return maintainAndPersistOp(); };
    co_await serialized<void>(std::move(action));
  } catch (...) {
    co_return;
  }
  if (foreground_) {
    co_await startForegroundMaintenance();
  }
  // Not awaited, so a slow upload does not delay the end of initialize.
  startPass(std::nullopt);
}

// May be called repeatedly: a running timer is kept, while the maintenance itself runs each time.
ScopedTask<void> DiagnosticReportService::startForegroundMaintenance() {
  foreground_ = true;
  if (!maintenanceTimer_.isActive()) {
    maintenanceTimer_ = timers_.startPeriodic(
        kMaintenanceInterval, [this] { lifetime_.spawn(foregroundTick(), "diagnostics maintenance"); });
  }
  co_await maintainJournal();
}

// Also stops a pass begun by the tick, as guardsHold reads foreground_ before each upload.
void DiagnosticReportService::stopForegroundMaintenance() {
  foreground_ = false;
  maintenanceTimer_.cancel();
}

ScopedTask<void> DiagnosticReportService::foregroundTick() {
  // Noted before the wait. If the account changes or the app leaves the foreground during
  // maintenance, this tick starts no upload.
  const std::int64_t epoch = journalEpoch_;
  co_await maintainJournal();
  if (foreground_ && epoch == journalEpoch_) co_await startPass(epoch);
}

// Both counters rise before the first suspension, so running submissions and uploads notice the
// change at their next check, without waiting for the chain. Unwritten events are discarded and
// the timer stopped; the files follow as an ordinary operation.
ScopedTask<void> DiagnosticReportService::clearForAccountChange() {
  ++submitEpoch_;
  raiseJournalEpoch();
  setDeliveryValue(std::nullopt);
  flushTimer_.cancel();
  (void)takePending();
  try {
    std::function<ScopedTask<void>()> action = [this] { return clearOp(); };
    co_await serialized<void>(std::move(action));
  } catch (const std::exception& e) {
    AppLogger::warning("Diagnostic files not cleared", {{"error", e.what()}});
  }
}

// The submit counter was raised by the caller and is not raised twice. Clearing maintained_ makes
// the next account check a first one again, so the new account's sign-in does not invalidate a
// counter taken after the change.
ScopedTask<void> DiagnosticReportService::clearOp() {
  resetState(std::nullopt, false);
  maintained_ = false;
  DiagnosticJournalStore* store = store_.get();
  // Skips maintain on purpose: clearing must not depend on reading the account. Memory is emptied
  // before the files so that a later persist cannot write the old data back, and the step that can
  // throw comes last.
  std::function<void()> job = [store] {
    store->reset(std::nullopt);
    store->deleteFiles();
    store->cleanObsoleteExports(true);
  };
  co_await worker_.run<void>(std::move(job));
}

// ---- reports ----

QString DiagnosticReportService::newReportId(crypto::RandomSource& random) { return crypto::uuidV4(random); }

DiagnosticReportServiceDeps::Upload DiagnosticReportService::uploadThrough(std::shared_ptr<MobileApiClient> api) {
  // The shared pointer is captured so that the client lives as long as the function does.
  return [api](Json payload, QString accessToken) {
    return api->uploadDiagnosticReport(std::move(payload), std::move(accessToken));
  };
}

// Read once and then remembered, including the fallback: after a timeout or error, later reports
// from this service also carry the sanitizer's defaults for version and build.
ScopedTask<Json> DiagnosticReportService::loadMetadata() {
  // A copy: QCoro moves from an lvalue that is co_returned.
  if (metadata_) co_return Json(*metadata_);
  Json input = Json::object();
  if (deps_.packageInfo) {
    try {
      QCoro::Task<DiagnosticPackageInfo> reading = deps_.packageInfo();
      // Bounded so that a slow package query cannot hold up a report; the timeout lands in the
      // catch below like any other failure.
      const DiagnosticPackageInfo info = co_await withTimeout(std::move(reading), kMetadataWait, timers_);
      Json app = Json::object();
      app["version"] = info.version.toStdString();
      app["build"] = info.build.toStdString();
      input["app"] = std::move(app);
    } catch (...) {
      // Unknown version and build: "0".
    }
  } else {
    input["app"] = Json{{"version", std::string(kAppVersion)}};
  }
  input["device"] = Json{{"platform", "windows"}};
  metadata_ = DiagnosticSanitizer::sanitizeMetadata(input);
  co_return Json(*metadata_);
}

// The caller's state is cleaned together with the locale and offset added here, so values supplied
// by the app and by the system obey the same rules.
Json DiagnosticReportService::reportContext(const Json& appState, const Json& networkSnapshot, Instant now) const {
  Json state = appState.is_object() ? appState : Json::object();
  QString locale = deps_.localeName ? deps_.localeName() : defaultLocaleName();
  // Cuts an encoding suffix: de_DE.UTF-8 becomes de_DE.
  if (const auto dot = locale.indexOf(QLatin1Char('.')); dot >= 0) locale.truncate(dot);
  state["locale"] = locale.toStdString();
  state["utc_offset_minutes"] = deps_.utcOffsetMinutes ? deps_.utcOffsetMinutes() : defaultUtcOffsetMinutes();
  const Json sanitized = DiagnosticSanitizer::sanitizeContext(state, now);

  const Json network = DiagnosticSanitizer::sanitizeNetwork(networkSnapshot, now);
  Json context = Json::object();
  // sanitizeNetwork already reduced the type to the known names or "unknown".
  context["network_type"] = network["type"];
  // A report made at 12:00 states 11:30 to 12:00.
  context["window_start"] = DiagnosticSanitizer::formatTime(now - kReportWindow);
  context["window_end"] = DiagnosticSanitizer::formatTime(now);
  context["network"] = network;
  // Copied last, so a key that is also set above ends up with the value from the app state.
  for (const auto& [key, value] : sanitized.items()) context[key] = value;
  return context;
}

// Flushes, queues the report on disk, then waits a limited time for its upload. A report that was
// queued but not yet answered counts as pending and is sent by a later pass. givenEpoch is the
// counter the caller took earlier; a changed one means the account changed, and the report is
// refused.
ScopedTask<DiagnosticSubmitResult> DiagnosticReportService::submitReport(Json appState, std::int64_t givenEpoch,
                                                                          Json networkSnapshot) {
  if (givenEpoch != submitEpoch_) co_return resultOf(DiagnosticSubmitStatus::rejected);
  std::optional<std::int64_t> reportEpoch;
  std::string clientReportId;
  bool queued = false;
  std::exception_ptr failure;
  try {
    co_await flush();
    // Checked again because the flush suspends and its maintenance may itself find another
    // account.
    if (givenEpoch != submitEpoch_) co_return resultOf(DiagnosticSubmitStatus::rejected);
    // Read only after the flush, which loads the store and brings owner and journal counter up to
    // date; before that a signed-in user could look signed out.
    const std::optional<QString> notedOwner = owner_;
    reportEpoch = journalEpoch_;
    if (!notedOwner) co_return resultOf(DiagnosticSubmitStatus::signInRequired);
    Json metadata = co_await loadMetadata();
    crypto::SecureRandom secure;
    clientReportId = newReportId(deps_.random ? *deps_.random : secure).toStdString();
    Json context = reportContext(appState, networkSnapshot, clock_.now());
    const std::int64_t epoch = *reportEpoch;
    // Captured by value, since the operation may wait behind others and the owner and counters
    // noted here are what it compares with later.
    std::function<ScopedTask<bool>()> action = [this, notedOwner, epoch, givenEpoch, clientReportId, metadata, context] {
      return buildAndQueueOp(notedOwner, epoch, givenEpoch, clientReportId, metadata, context);
    };
    queued = co_await serialized<bool>(std::move(action));
    if (!queued) co_return resultOf(DiagnosticSubmitStatus::rejected);
    try {
      // A pass that was already running may have read the queue before this report was in it;
      // one more pass then follows, within the same wait.
      const bool joinedRunningPass = pass_.inFlight();
      // The monotonic clock is unaffected by changes to the system time. Both passes share one
      // deadline: with a wait of 10 seconds, a first pass of 4 leaves 6 for the second.
      const auto deadline = clock_.monotonic() + kSubmitWait;
      Future<void> pass = startPass(std::nullopt);
      co_await withTimeout(pass, kSubmitWait, timers_);
      const auto left = deadline - clock_.monotonic();
      if (joinedRunningPass && left > microseconds::zero()) {
        Future<void> next = startPass(std::nullopt);
        co_await withTimeout(next, left, timers_);
      }
    } catch (const TimeoutException&) {
      // The pass goes on; the screen hears of its result through the delivery updates.
    }
  } catch (...) {
    // Kept rather than handled here, so that the account check below comes first and an error from
    // an old account's report is answered as rejected.
    failure = std::current_exception();
  }
  const QString id = QString::fromStdString(clientReportId);
  if (reportEpoch && journalEpoch_ != *reportEpoch) co_return resultOf(DiagnosticSubmitStatus::rejected);
  if (failure) {
    // The flag tells the cases apart: a queued report is still going to be sent despite the error,
    // while one that was not queued is lost to the caller.
    DiagnosticSubmitResult result = queued ? resultOf(DiagnosticSubmitStatus::pending, std::nullopt, id, reportEpoch)
                                           : resultOf(DiagnosticSubmitStatus::rejected);
    result.storageFailure = storageFailureLocation(failure);
    co_return result;
  }
  // The pass does not return a result; recordOutcomeOp leaves it among the remembered ones, where
  // it is found by id and counter.
  if (auto remembered = latestDeliveryResult(id, *reportEpoch)) co_return *remembered;
  co_return resultOf(DiagnosticSubmitStatus::pending, std::nullopt, id, reportEpoch);
}

ScopedTask<bool> DiagnosticReportService::buildAndQueueOp(std::optional<QString> notedOwner, std::int64_t reportEpoch,
                                                           std::int64_t givenSubmitEpoch, std::string clientReportId,
                                                           Json metadata, Json context) {
  // Maintenance may change owner and counters, so the comparison follows it. It is worked out here
  // because the worker job must not read members of the service.
  const MaintainPlan plan = co_await maintain();
  const bool proceed = owner_ == notedOwner && journalEpoch_ == reportEpoch && submitEpoch_ == givenSubmitEpoch;
  std::function<bool(DiagnosticJournalStore&, Instant)> work =
      [proceed, clientReportId, metadata, context](DiagnosticJournalStore& store, Instant now) {
        // The job still runs when the report is refused, since the plan may carry a reset the
        // store needs.
        if (!proceed) return false;
        std::optional<Json> payload = store.buildPayload(clientReportId, metadata, context, now);
        if (!payload) return false;
        Json entry = Json::object();
        entry["created_at"] = DiagnosticSanitizer::formatTime(now);
        entry["payload"] = std::move(*payload);
        store.replaceQueue(std::move(entry));
        // A write failure throws out of the job and the report is not announced as queued,
        // although the store holds it in memory.
        store.persist(now);
        return true;
      };
  const bool queued = co_await runMaintained<bool>(plan, std::move(work));
  // clearForAccountChange raises the counters without waiting for the chain, so they can change
  // while the worker writes.
  if (!queued || owner_ != notedOwner || journalEpoch_ != reportEpoch || submitEpoch_ != givenSubmitEpoch) {
    co_return false;
  }
  // Announced before any upload starts, so listeners see pending first and the final result after
  // it.
  publish(resultOf(DiagnosticSubmitStatus::pending, std::nullopt, QString::fromStdString(clientReportId), reportEpoch));
  co_return true;
}

Future<void> DiagnosticReportService::retryPending() { return startPass(std::nullopt); }

// All passes go through pass_, whose running state submitReport reads to decide on a second one. A
// given counter ties the pass to the foreground; nullopt lets it run regardless.
Future<void> DiagnosticReportService::startPass(std::optional<std::int64_t> foregroundEpoch) {
  return pass_.run([this, foregroundEpoch] { return retryAllQuietly(foregroundEpoch); });
}

// Upload errors are handled per report inside retryAll; what arrives here is mostly a failure of
// the store or the chain, which ends the pass until another is started.
ScopedTask<void> DiagnosticReportService::retryAllQuietly(std::optional<std::int64_t> foregroundEpoch) {
  try {
    co_await retryAll(foregroundEpoch);
  } catch (const std::exception& e) {
    AppLogger::warning("Diagnostic upload pass ended early", {{"error", e.what()}});
  }
}

ScopedTask<DiagnosticReportService::PassSnapshot> DiagnosticReportService::snapshotOp() {
  PassSnapshot snapshot;
  std::function<std::vector<Json>(DiagnosticJournalStore&, Instant)> work = [](DiagnosticJournalStore& store,
                                                                               Instant now) {
    // Prunes before the queue is read, so an expired report is not uploaded. The entries are
    // returned as a copy, which the pass can use while other operations change the store.
    store.persist(now);
    return store.queue();
  };
  snapshot.entries = co_await maintainThen<std::vector<Json>>(std::move(work));
  snapshot.epoch = journalEpoch_;
  snapshot.owner = owner_;
  co_return snapshot;
}

// The stored values are compared first because that is cheap, then the live account is read, which
// suspends, so they are compared again. If the account cannot be read the answer is false: better
// no upload than one for the wrong account.
ScopedTask<bool> DiagnosticReportService::guardsHold(const PassSnapshot& snapshot,
                                                      std::optional<std::int64_t> foregroundEpoch) {
  if (journalEpoch_ != snapshot.epoch || owner_ != snapshot.owner) co_return false;
  std::optional<QString> fresh;
  try {
    fresh = co_await readOwner();
  } catch (...) {
    co_return false;
  }
  if (fresh != snapshot.owner || journalEpoch_ != snapshot.epoch || owner_ != snapshot.owner) co_return false;
  if (foregroundEpoch && (!foreground_ || journalEpoch_ != *foregroundEpoch)) co_return false;
  co_return true;
}

// Turns an exception into a value, because C++ does not allow co_await inside a catch block and
// retryAll has to await further steps after a failure.
ScopedTask<DiagnosticReportService::UploadOutcome> DiagnosticReportService::attemptUpload(Json body,
                                                                                          QString notedOwner) {
  UploadOutcome outcome;
  try {
    outcome.ack = co_await uploadOnce(std::move(body), std::move(notedOwner));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

ScopedTask<Json> DiagnosticReportService::uploadOnce(Json body, QString notedOwner) {
  // Called by the session's wrapper, which may call it again after this service is gone: then
  // nothing is sent.
  DiagnosticReportServiceDeps::TokenRequest request =
      scopedRequest(lifetime_, [this, body, notedOwner](QString accessToken) {
        return sendAsOwner(body, notedOwner, std::move(accessToken));
      });
  if (deps_.authorized) co_return co_await deps_.authorized(std::move(request));
  // Without a session wrapper the request goes out once with an empty token.
  co_return co_await request(QString());
}

ScopedTask<Json> DiagnosticReportService::sendAsOwner(Json body, QString notedOwner, QString accessToken) {
  // Checked at the moment of sending, as the wrapper may have waited for a token while the account
  // changed. The exception then takes the normal failure path.
  std::optional<QString> current = co_await readOwner();
  if (current != notedOwner) {
    throw MobileApiException(QStringLiteral("SESSION_CHANGED"), QStringLiteral("Diagnostic owner changed"));
  }
  co_return co_await deps_.upload(std::move(body), std::move(accessToken));
}

namespace {

bool isSchemaInvalid(const std::exception_ptr& error) {
  // An upload without an error leaves a null pointer, and rethrowing null is undefined.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const MobileApiException& e) {
    return e.statusCode() == 422 && e.code() == QLatin1String("DIAGNOSTIC_SCHEMA_INVALID");
  } catch (...) {
    return false;
  }
}

// How long to wait before the next attempt; none when the backend refused the report for good.
std::optional<std::chrono::seconds> retryDelayFor(const std::exception_ptr& error) {
  // The caller must pass a real exception, as there is no null check here.
  try {
    std::rethrow_exception(error);
  } catch (const MobileApiException& e) {
    const auto status = e.statusCode();
    // A 413 refuses for good, a 429 or 404 waits the long delay, and a 503 falls through to the
    // ordinary one. Errors that are not from the API, such as a timeout, also get the ordinary
    // delay.
    if (status == 410 || status == 413 || status == 415 || status == 422) return std::nullopt;
    if (status == 404 || status == 429) return DiagnosticReportService::kLongRetryDelay;
    return DiagnosticReportService::kRetryDelay;
  } catch (...) {
    return DiagnosticReportService::kRetryDelay;
  }
}

}  // namespace

// The network requests run outside the chain so that flushes and clearing are not held up by a
// slow upload. The snapshot is therefore only a copy of the past, and each later step proves that
// its owner and counter still hold.
ScopedTask<void> DiagnosticReportService::retryAll(std::optional<std::int64_t> foregroundEpoch) {
  std::function<ScopedTask<PassSnapshot>()> action = [this] { return snapshotOp(); };
  const PassSnapshot snapshot = co_await serialized<PassSnapshot>(std::move(action));
  if (!snapshot.owner || !uploaderBound_) co_return;
  const QString owner = *snapshot.owner;

  for (const Json& entry : snapshot.entries) {
    const Instant now = clock_.now();
    // A report whose time has not come is skipped, not removed. A missing or unreadable time
    // counts as due.
    if (const Json* retryAt = json::find(entry, "retry_at")) {
      if (auto at = DiagnosticSanitizer::parseTime(*retryAt); at && now < *at) continue;
    }
    // at throws on a missing key; entries come from buildAndQueueOp or normalizeQueueEntry, which
    // both set payload and id.
    const Json& payload = entry.at("payload");
    const std::string clientReportId = payload.at("client_report_id").get<std::string>();
    const QString clientId = QString::fromStdString(clientReportId);
    const bool compatible = json::boolAt(entry, "compatibility_mode").value_or(false);
    // A report marked earlier goes out in the older form straight away. The stored payload stays
    // complete; the projection is made anew for each attempt.
    Json body = compatible ? DiagnosticSanitizer::legacyProjection(payload, now) : payload;

    if (!co_await guardsHold(snapshot, foregroundEpoch)) co_return;
    UploadOutcome outcome = co_await attemptUpload(std::move(body), owner);

    // The backend refused the schema of a full report that has newer metadata, so it is tried once
    // more in the older form. An already marked report does not enter here, which limits an entry
    // to two attempts per pass.
    if (isSchemaInvalid(outcome.error) && !compatible && DiagnosticSanitizer::hasNewMetadata(payload)) {
      const std::int64_t epoch = snapshot.epoch;
      const std::optional<QString> snapshotOwner = snapshot.owner;
      std::function<ScopedTask<bool>()> action = [this, epoch, snapshotOwner, clientReportId] {
        return markCompatibilityOp(epoch, snapshotOwner, clientReportId);
      };
      // Stored before the second attempt, so that a restart in between does not begin with the
      // refused form again. False means the report or the account is gone and the pass ends.
      const bool marked = co_await serialized<bool>(std::move(action));
      if (!marked) co_return;
      // The marking suspended, so the earlier check no longer proves the account.
      if (!co_await guardsHold(snapshot, foregroundEpoch)) co_return;
      Json legacy = DiagnosticSanitizer::legacyProjection(payload, clock_.now());
      outcome = co_await attemptUpload(std::move(legacy), owner);
    }

    DiagnosticSubmitResult result;
    std::optional<std::chrono::seconds> delay;
    const std::optional<QString> reportId =
        outcome.ack ? json::stringAt(*outcome.ack, "report_id") : std::optional<QString>();
    // A reply counts as sent only with a well-formed report id; a reply without one is treated
    // below as a failed attempt, and the report is not marked as delivered.
    if (reportId && DiagnosticSanitizer::isUlid(*reportId)) {
      result = resultOf(DiagnosticSubmitStatus::sent, reportId, clientId, snapshot.epoch);
    } else {
      std::exception_ptr error =
          outcome.error ? outcome.error
                        : std::make_exception_ptr(MobileApiException(QStringLiteral("INVALID_RESPONSE"),
                                                                     QStringLiteral("Invalid diagnostic acknowledgement")));
      // A delay means another attempt will follow and the status is pending; none means the
      // refusal is final and the status is rejected.
      delay = retryDelayFor(error);
      result = resultOf(delay ? DiagnosticSubmitStatus::pending : DiagnosticSubmitStatus::rejected, std::nullopt,
                        clientId, snapshot.epoch);
    }
    const std::int64_t epoch = snapshot.epoch;
    const std::optional<QString> snapshotOwner = snapshot.owner;
    std::function<ScopedTask<void>()> action = [this, epoch, snapshotOwner, clientReportId, result, delay] {
      return recordOutcomeOp(epoch, snapshotOwner, clientReportId, result, delay);
    };
    // Awaited before the next entry, so each outcome is recorded before another upload begins.
    co_await serialized<void>(std::move(action));
  }
}

ScopedTask<bool> DiagnosticReportService::markCompatibilityOp(std::int64_t epoch, std::optional<QString> owner,
                                                               std::string clientReportId) {
  const MaintainPlan plan = co_await maintain();
  // Worked out after maintain, so an account change found just now also prevents marking an entry
  // in the new owner's queue.
  const bool same = journalEpoch_ == epoch && owner_ == owner;
  std::function<bool(DiagnosticJournalStore&, Instant)> work = [same, clientReportId](DiagnosticJournalStore& store,
                                                                                      Instant now) {
    if (!same || !store.markCompatibility(clientReportId)) return false;
    store.persist(now);
    return true;
  };
  co_return co_await runMaintained<bool>(plan, std::move(work));
}

// Brings the outcome to the queue first and to listeners afterwards. With a delay the report stays
// queued with its next time; without one it was sent or refused for good and is removed.
ScopedTask<void> DiagnosticReportService::recordOutcomeOp(std::int64_t epoch, std::optional<QString> owner,
                                                           std::string clientReportId, DiagnosticSubmitResult result,
                                                           std::optional<std::chrono::seconds> retryDelay) {
  const MaintainPlan plan = co_await maintain();
  const bool same = journalEpoch_ == epoch && owner_ == owner;
  std::function<void(DiagnosticJournalStore&, Instant)> work = [same, clientReportId, retryDelay](
                                                                   DiagnosticJournalStore& store, Instant now) {
    if (same && retryDelay) store.setRetryAt(clientReportId, now + *retryDelay);
    if (same && !retryDelay) store.removeEntries(clientReportId);
    // The outcome stands in memory and the next persist writes it: a report the service took
    // keeps its number although the disk refused this write.
    try {
      store.persist(now);
    } catch (const StorageException& e) {
      AppLogger::warning("Diagnostic queue not written after a delivery", {{"error", e.what()}});
    }
  };
  co_await runMaintained<void>(plan, std::move(work));
  // Checked again after the disk work, so that an outcome for the previous account does not reach
  // the screen of the next.
  if (journalEpoch_ == epoch && owner_ == owner) publish(result);
}

// Remembers results per report, at most three. A known id is updated in its place; after a, b and
// c, a new d pushes out a, the one first added.
void DiagnosticReportService::publish(const DiagnosticSubmitResult& result) {
  const QString id = result.clientReportId.value_or(QString());
  auto it = std::find_if(deliveryResults_.begin(), deliveryResults_.end(),
                         [&](const auto& stored) { return stored.first == id; });
  if (it != deliveryResults_.end()) {
    it->second = result;
  } else {
    deliveryResults_.emplace_back(id, result);
    if (deliveryResults_.size() > 3) deliveryResults_.erase(deliveryResults_.begin());
  }
  setDeliveryValue(result);
}

// The current value is kept besides being sent out, and an empty one tells listeners that there is
// no delivery to show.
void DiagnosticReportService::setDeliveryValue(std::optional<DiagnosticSubmitResult> value) {
  deliveryValue_ = std::move(value);
  deliveryUpdates_.add(deliveryValue_);
}

// Answers only for the current account and counter. The stored result's own counter has to match
// as well, so an id alone is not enough.
std::optional<DiagnosticSubmitResult> DiagnosticReportService::latestDeliveryResult(const QString& clientReportId,
                                                                                    std::int64_t epoch) const {
  if (!owner_ || epoch != journalEpoch_) return std::nullopt;
  for (const auto& [id, result] : deliveryResults_) {
    if (id == clientReportId && result.epoch == epoch) return result;
  }
  return std::nullopt;
}

}  // namespace tovrin
