#pragma once

#include "common/async/broadcast.h"
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include "common/async/serial_worker.h"
#include "common/async/task.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "data/services/diagnostics/diagnostic_submit_result.h"

#include <platform/files.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

class MobileApiClient;

namespace crypto {
class RandomSource;
}

struct DiagnosticPackageInfo {
  QString version;
  QString build;
};

// What the diagnostics service is built on; the composition root fills it.
struct DiagnosticReportServiceDeps {
  using AccountIdProvider = std::function<QCoro::Task<std::optional<QString>>()>;
  using TokenRequest = std::function<QCoro::Task<Json>(QString accessToken)>;
  using AuthorizedRunner = std::function<QCoro::Task<Json>(TokenRequest request)>;
  using Upload = std::function<QCoro::Task<Json>(Json payload, QString accessToken)>;

  // The app-support folder; the service keeps its files in "tovrin_diagnostics" inside it.
  QString appSupportFolder;
  // Where a share facility stages files; old export files are removed from it. Empty: none.
  QString shareTempFolder;
  const Clock* clock = nullptr;  // null: the system clock
  Timers* timers = nullptr;      // null: Qt timers
  // The signed-in account's id, or none. The journal belongs to the account, not to one sign-in
  // session, so a token refresh or a session recovery keeps it.
  AccountIdProvider accountId;
  // Runs a request with the stored session's access token (the auth repository's authorised-
  // request wrapper). Empty: the request gets an empty token.
  AuthorizedRunner authorized;
  // Sends one report (MobileApiClient::uploadDiagnosticReport). Empty: reports stay queued.
  Upload upload;
  // Empty: the program's built-in version and build "0".
  std::function<QCoro::Task<DiagnosticPackageInfo>()> packageInfo;
  std::function<QString()> localeName;                               // empty: the system locale
  std::function<int()> utcOffsetMinutes;                             // empty: the local zone now
  crypto::RandomSource* random = nullptr;                            // null: the secure generator
  // Where `initialize` installs the service as the API client's sink. Null: the root does it.
  DiagnosticSinkSlot* apiSinkSlot = nullptr;
  platform::AtomicFileWriter writer;
};

// The support journal and report queue: every subsystem records sanitised events here; the
// journal keeps the last 30 minutes under the signed-in account, counts recent connection
// failures, and turns the journal into a support report that is queued and uploaded with retries.
//
// Everything runs on the thread that made the service (the GUI thread). State changes and file
// work are serialised on one operation chain; encoding and disk work run on a worker thread, so
// `record` and the chain never block the GUI thread.
class DiagnosticReportService final : public QObject, public DiagnosticEventSink {
 public:
  static constexpr std::size_t kMaxPending = 2000;
  static constexpr std::chrono::milliseconds kFlushDelay{300};
  // A journal write the disk refused is tried again after this, doubling up to the longest.
  static constexpr std::chrono::seconds kFlushRetryDelay{5};
  static constexpr std::chrono::seconds kLongestFlushRetryDelay{300};
  static constexpr std::chrono::seconds kMaintenanceInterval{60};
  static constexpr std::chrono::seconds kSubmitWait{12};
  static constexpr std::chrono::seconds kMetadataWait{2};
  static constexpr std::chrono::seconds kRetryDelay{60};
  static constexpr std::chrono::seconds kLongRetryDelay{3600};

  explicit DiagnosticReportService(DiagnosticReportServiceDeps deps, QObject* parent = nullptr);
  ~DiagnosticReportService() override;

  // Sanitises and queues one event; the batch reaches the journal within 300 ms. Any thread;
  // never blocks, never throws.
  void record(const Json& event) noexcept override;
  ScopedTask<void> flush();
  // Notes a failed connect; true when the user should be offered a support report now.
  ScopedTask<bool> registerConnectionFailure();
  ScopedTask<void> connectionSucceeded();

  ScopedTask<void> initialize();
  ScopedTask<void> startForegroundMaintenance();
  void stopForegroundMaintenance();
  ScopedTask<void> maintainJournal();
  // Sign-out or another account: forgets the journal, the failures and the queued report.
  ScopedTask<void> clearForAccountChange();

  ScopedTask<DiagnosticSubmitResult> submitReport(Json appState, std::int64_t submitEpoch, Json networkSnapshot);
  // Starts an upload pass, or joins the running one. Callers need not wait.
  Future<void> retryPending();
  std::optional<DiagnosticSubmitResult> latestDeliveryResult(const QString& clientReportId,
                                                             std::int64_t epoch) const;
  Broadcast<std::optional<DiagnosticSubmitResult>>& deliveryUpdates() { return deliveryUpdates_; }
  const std::optional<DiagnosticSubmitResult>& deliveryValue() const { return deliveryValue_; }
  std::int64_t submitEpoch() const { return submitEpoch_; }
  std::int64_t journalEpoch() const { return journalEpoch_; }

  static QString newReportId(crypto::RandomSource& random);
  // The upload over the application's API gateway.
  static DiagnosticReportServiceDeps::Upload uploadThrough(std::shared_ptr<MobileApiClient> api);

 private:
  class SinkForwarder;
  struct PendingItem {
    std::int64_t epoch;
    Json event;
    std::optional<QString> owner;
  };
  struct MaintainPlan {
    bool reset = false;
    std::optional<QString> owner;
  };
  struct PassSnapshot {
    std::vector<Json> entries;
    std::int64_t epoch = 0;
    std::optional<QString> owner;
  };
  struct UploadOutcome {
    std::optional<Json> ack;
    std::exception_ptr error;
  };

  template <class T>
  ScopedTask<T> serialized(std::function<ScopedTask<T>()> action);
  ScopedTask<void> ensureLoaded();
  ScopedTask<MaintainPlan> maintain();
  ScopedTask<std::optional<QString>> readOwner();
  static void applyPlan(DiagnosticJournalStore& store, const MaintainPlan& plan, Instant now);
  // Runs `work` on the worker after the store has followed `plan`.
  template <class T>
  ScopedTask<T> runMaintained(MaintainPlan plan, std::function<T(DiagnosticJournalStore&, Instant)> work);
  template <class T>
  ScopedTask<T> maintainThen(std::function<T(DiagnosticJournalStore&, Instant)> work);
  void resetState(std::optional<QString> owner, bool raiseSubmitEpoch);
  void setOwner(std::optional<QString> owner);
  void raiseJournalEpoch();

  void armFlushTimer(std::chrono::milliseconds delay = kFlushDelay);
  std::vector<PendingItem> takePending();
  ScopedTask<void> flushOp(std::shared_ptr<std::vector<PendingItem>> batch);
  ScopedTask<void> flushQuietly();
  ScopedTask<bool> connectionFailureOp();
  ScopedTask<void> connectionSucceededOp();
  ScopedTask<void> maintainAndPersistOp();
  ScopedTask<void> clearOp();
  ScopedTask<void> foregroundTick();

  ScopedTask<Json> loadMetadata();
  Json reportContext(const Json& appState, const Json& networkSnapshot, Instant now) const;
  ScopedTask<bool> buildAndQueueOp(std::optional<QString> notedOwner, std::int64_t reportEpoch,
                                    std::int64_t givenSubmitEpoch, std::string clientReportId, Json metadata,
                                    Json context);
  Future<void> startPass(std::optional<std::int64_t> foregroundEpoch);
  ScopedTask<void> retryAllQuietly(std::optional<std::int64_t> foregroundEpoch);
  ScopedTask<void> retryAll(std::optional<std::int64_t> foregroundEpoch);
  ScopedTask<PassSnapshot> snapshotOp();
  ScopedTask<bool> guardsHold(const PassSnapshot& snapshot, std::optional<std::int64_t> foregroundEpoch);
  ScopedTask<UploadOutcome> attemptUpload(Json body, QString notedOwner);
  ScopedTask<Json> uploadOnce(Json body, QString notedOwner);
  ScopedTask<Json> sendAsOwner(Json body, QString notedOwner, QString accessToken);
  ScopedTask<bool> markCompatibilityOp(std::int64_t epoch, std::optional<QString> owner, std::string clientReportId);
  ScopedTask<void> recordOutcomeOp(std::int64_t epoch, std::optional<QString> owner, std::string clientReportId,
                                    DiagnosticSubmitResult result, std::optional<std::chrono::seconds> retryDelay);
  void publish(const DiagnosticSubmitResult& result);
  void setDeliveryValue(std::optional<DiagnosticSubmitResult> value);

  DiagnosticReportServiceDeps deps_;
  const Clock& clock_;
  Timers& timers_;
  // Declared before the worker: the worker's jobs use the store until the worker is joined.
  std::unique_ptr<DiagnosticJournalStore> store_;
  SerialWorker worker_;
  std::shared_ptr<SinkForwarder> forwarder_;

  // Guards what `record` touches, which may be called off the GUI thread.
  mutable std::mutex pendingMutex_;
  std::deque<PendingItem> pending_;
  bool flushArmed_ = false;
  std::optional<QString> owner_;
  std::int64_t journalEpoch_ = 0;

  std::int64_t submitEpoch_ = 0;
  bool loaded_ = false;
  bool maintained_ = false;
  bool foreground_ = true;
  bool uploaderBound_ = false;
  TimerHandle flushTimer_;
  std::chrono::milliseconds flushRetryDelay_ = kFlushRetryDelay;
  TimerHandle maintenanceTimer_;
  Future<void> tail_;

  SharedFuture<void> pass_;
  std::optional<Json> metadata_;
  std::vector<std::pair<QString, DiagnosticSubmitResult>> deliveryResults_;
  std::optional<DiagnosticSubmitResult> deliveryValue_;
  Broadcast<std::optional<DiagnosticSubmitResult>> deliveryUpdates_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Last: ends first, before the worker and the store its operations use.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
