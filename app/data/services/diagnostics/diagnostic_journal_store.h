#pragma once

#include "common/json/json.h"
#include "common/time/instant.h"

#include <platform/files.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// The journal, the connection failures and the report queue as they live on the disk, in the
// folder "tovrin_diagnostics": journal.json and queue.json. Not thread-aware: the diagnostics
// service runs every call on its one worker thread, one at a time. Each kept event carries its
// encoded form, made once, so size limits and writes never re-encode the journal.
class DiagnosticJournalStore {
 public:
  static constexpr const char* kFolderName = "tovrin_diagnostics";
  static constexpr const char* kJournalFile = "journal.json";
  static constexpr const char* kQueueFile = "queue.json";
  static constexpr qint64 kJournalMaxBytes = 1'048'576;
  // The payload limit plus room for the entry around it, on reading.
  static constexpr qint64 kQueueMaxBytes = 3'211'264;
  static constexpr std::size_t kPayloadMaxBytes = 1'048'576;
  static constexpr std::size_t kMaxEvents = 2000;
  static constexpr std::size_t kMaxFailures = 3;
  static constexpr std::chrono::seconds kEventWindow{1800};
  static constexpr std::chrono::seconds kFailureWindow{600};
  static constexpr std::chrono::seconds kPromptInterval{86400};
  static constexpr std::chrono::seconds kQueueEntryMaxAge{604800};
  // A stored report keeps events up to a day older than the report itself.
  static constexpr std::chrono::seconds kQueueEventLookback{86400};

  struct StoredEvent {
    Json event;
    Instant at;
    std::string encoded;
  };

  // `shareTempFolder` may be empty (no share facility).
  DiagnosticJournalStore(QString appSupportFolder, QString shareTempFolder,
                         platform::AtomicFileWriter writer = platform::AtomicFileWriter());

  // Removes what earlier runs left beside both files (temporary files, old set-aside copies),
  // then reads them; gives the stored owner. Throws when the folder cannot be made.
  std::optional<QString> load(Instant now);

  // Empties everything under a new owner.
  void reset(std::optional<QString> owner);
  // Removes the old export files; the folder's failures throw, the share folder's are ignored.
  void cleanObsoleteExports(bool force);
  void prune(Instant now);
  // Prunes, then writes journal.json and queue.json through temporary files. Throws
  // StorageException on a write failure; the state in memory stays as it is.
  void persist(Instant now);

  void appendEvents(std::vector<Json> events);
  // Stores a failure at `now`; answers whether a report prompt is due (then noted).
  bool registerFailure(Instant now);
  void clearFailures() { failures_.clear(); }

  // Deletes both files, their temporary files, copies set aside and the old exports.
  void deleteFiles();

  // The report payload over the current journal, the oldest events left out until it fits;
  // none when even one event does not fit.
  std::optional<Json> buildPayload(const std::string& clientReportId, const Json& metadata, const Json& context,
                                   Instant now) const;
  void replaceQueue(Json entry);
  const std::vector<Json>& queue() const { return queue_; }
  // Sets compatibility mode on the first entry of the report; false when there is none.
  bool markCompatibility(const std::string& clientReportId);
  void removeEntries(const std::string& clientReportId);
  void setRetryAt(const std::string& clientReportId, Instant at);

  const std::optional<QString>& owner() const { return owner_; }
  const std::deque<StoredEvent>& events() const { return events_; }
  const std::deque<Instant>& failures() const { return failures_; }
  std::optional<Instant> lastPrompt() const { return lastPrompt_; }
  QString folder() const { return folder_; }
  // The size of journal.json as the next persist would write it.
  std::size_t journalBytes() const;

  static std::optional<Json> normalizeQueueEntry(const Json& entry);

 private:
  QString path(const QString& name) const { return folder_ + QLatin1Char('/') + name; }
  platform::FileSystem& files() const { return writer_.files(); }
  // The old export files present in `folder`.
  QStringList obsoleteExportsIn(const QString& folder);
  std::optional<Json> readObject(const char* name, qint64 limit) const;
  void setAside(const QString& filePath, const char* reason) const;
  std::string journalPrefix() const;
  std::string journalSuffix() const;
  std::string encodeJournal() const;
  const std::string& encodeQueue();
  void invalidateQueue() {
    queueEncoded_.reset();
    queueOnDisk_ = false;
  }
  void write(const char* name, const std::string& bytes);

  QString appSupportFolder_;
  QString shareTempFolder_;
  platform::AtomicFileWriter writer_;
  QString folder_;

  std::optional<QString> owner_;
  std::deque<StoredEvent> events_;
  std::size_t eventBytes_ = 0;  // sum of the encoded sizes
  std::deque<Instant> failures_;
  std::optional<Instant> lastPrompt_;
  std::vector<Json> queue_;
  std::optional<std::string> queueEncoded_;
  bool queueOnDisk_ = false;  // queueEncoded_ is what queue.json holds
  std::optional<std::string> journalOnDisk_;  // what journal.json holds, as this store wrote it
  bool exportsCleaned_ = false;
};

}  // namespace tovrin
