/*
 * Keeps one owner's recent diagnostic events, connection failures and waiting report in memory and
 * mirrors them to two JSON files. load passes the stored state through the sanitizer and has to
 * succeed before anything is written, since it sets the folder that paths are built on. Changes
 * happen in memory first; persist then prunes, joins the already encoded events into the journal
 * and writes what differs from the disk. Two caches decide that: the last journal text written,
 * and the encoded queue with its flag, which a change to the queue or its owner has to invalidate.
 */
#include "data/services/diagnostics/diagnostic_journal_store.h"

#include "common/logging/app_logger.h"
#include "common/storage/storage_error.h"
#include "common/storage/store_leftovers.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tovrin {
namespace {

// Matched by whole name after a listing by prefix, so another file that merely starts with the
// prefix is not deleted.
constexpr std::array<const char*, 6> kObsoleteExports = {
    "tovrin-diagnostics.json",     "tovrin-diagnostics.txt",     "tovrin-diagnostics.log",
    "tovrin-diagnostics.json.tmp", "tovrin-diagnostics.txt.tmp", "tovrin-diagnostics.log.tmp"};
// What every name above starts with.
constexpr char kObsoleteExportPrefix[] = "tovrin-diagnostics.";

Json ownerJson(const std::optional<QString>& owner) { return owner ? Json(owner->toStdString()) : Json(nullptr); }

// A missing key and a value that does not parse both give nullopt, so callers cannot tell them
// apart and treat either as no time.
std::optional<Instant> timeAt(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v ? DiagnosticSanitizer::parseTime(*v) : std::nullopt;
}

// The pointer leads into the entry itself and saves a copy; it is good only while that entry lives
// and stays unchanged. A missing or non-string id gives null, which callers read as no match.
const std::string* clientIdOf(const Json& entry) {
  const Json* payload = json::find(entry, "payload");
  const Json* id = payload ? json::find(*payload, "client_report_id") : nullptr;
  return id && id->is_string() ? id->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

DiagnosticJournalStore::DiagnosticJournalStore(QString appSupportFolder, QString shareTempFolder,
                                               platform::AtomicFileWriter writer)
    : appSupportFolder_(std::move(appSupportFolder)),
      shareTempFolder_(std::move(shareTempFolder)),
      writer_(std::move(writer)) {}

// The state is rebuilt from nothing: folder first, then leftovers, journal and queue. The journal
// has to come before the queue because the queue is accepted only under the owner found in the
// journal. Damaged or missing files count as empty, so only the folder checks here throw by
// themselves.
std::optional<QString> DiagnosticJournalStore::load(Instant now) {
  if (appSupportFolder_.isEmpty()) {
    throw StorageException(StorageException::Code::ReadFailed, QStringLiteral("diagnostics: no app-support folder"));
  }
  const QString folder = appSupportFolder_ + QLatin1Char('/') + QLatin1String(kFolderName);
  if (auto status = files().makePrivateDirs(folder); !status) {
    throw StorageException(StorageException::Code::ReadFailed,
                           QStringLiteral("diagnostics: folder unavailable: ") + status.error(), folder);
  }
  // Set only once the directory exists. Until then folder_ keeps its earlier value, and
  // deleteFiles takes an empty one as nothing to delete.
  folder_ = folder;
  reset(std::nullopt);
  // Forgetting the last written text makes the first persist after a load write the journal, which
  // replaces whatever the sanitizer dropped or changed.
  journalOnDisk_.reset();
  removeStoreLeftovers(path(QLatin1String(kJournalFile)), files());
  removeStoreLeftovers(path(QLatin1String(kQueueFile)), files());

  const std::optional<Json> journal = readObject(kJournalFile, kJournalMaxBytes);
  if (journal) {
    if (const Json* owner = json::find(*journal, "owner"); owner && owner->is_string()) {
      const QString text = QString::fromStdString(owner->get<std::string>());
      if (DiagnosticSanitizer::isOwner(text)) owner_ = text;
    }
    // Stored events pass the sanitizer again with the present time, as the file may hold anything;
    // a refused event is skipped and the rest are kept.
    std::vector<Json> kept;
    if (const Json* events = json::find(*journal, "events"); events && events->is_array()) {
      for (const Json& e : *events) {
        if (!e.is_object()) continue;
        if (auto clean = DiagnosticSanitizer::sanitizeEvent(e, now)) kept.push_back(std::move(*clean));
      }
    }
    // appendEvents also restores eventBytes_, which reset set to zero above.
    appendEvents(std::move(kept));
    if (const Json* failures = json::find(*journal, "failures"); failures && failures->is_array()) {
      for (const Json& f : *failures) {
        if (auto t = DiagnosticSanitizer::parseTime(f)) failures_.push_back(*t);
      }
      // Oldest first and never more than the few a prompt needs, whatever the file held.
      std::sort(failures_.begin(), failures_.end());
      while (failures_.size() > kMaxFailures) failures_.pop_front();
    }
    lastPrompt_ = timeAt(*journal, "last_prompt");
  }

  if (const std::optional<Json> queue = readObject(kQueueFile, kQueueMaxBytes)) {
    const Json* storedOwner = json::find(*queue, "owner");
    const Json sameOwner = ownerJson(owner_);
    // A queue without an owner compares as null, equal to a journal without one. On a mismatch the
    // queue is ignored and stays empty, so a report is not taken over by another owner.
    if ((storedOwner ? *storedOwner : Json(nullptr)) == sameOwner) {
      std::vector<Json> entries;
      if (const Json* list = json::find(*queue, "entries"); list && list->is_array()) {
        for (const Json& e : *list) {
          if (!e.is_object()) continue;
          if (auto normal = normalizeQueueEntry(e)) entries.push_back(std::move(*normal));
        }
      }
      // Newest first, then only the front is kept: the store holds one waiting report.
      // Dereferencing the times is sound because normalizeQueueEntry refuses an entry whose
      // created_at does not parse.
      std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        return *timeAt(a, "created_at") > *timeAt(b, "created_at");
      });
      if (!entries.empty()) queue_.push_back(std::move(entries.front()));
    }
  }
  return owner_;
}

// Builds a fresh entry from the known keys instead of editing the stored one, so unknown keys
// disappear. A bad schema version, id, creation time or event list refuses the whole entry; a bad
// single event is just left out.
std::optional<Json> DiagnosticJournalStore::normalizeQueueEntry(const Json& entry) {
  const Json* payload = json::find(entry, "payload");
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto schema = json::intAt(*payload, "schema_version");
  const Json* clientId = json::find(*payload, "client_report_id");
  if (!schema || *schema != 1 || !clientId || !clientId->is_string() ||
      !DiagnosticSanitizer::isUuid(QString::fromStdString(clientId->get<std::string>()))) {
    return std::nullopt;
  }
  const Json* createdText = json::find(entry, "created_at");
  const auto created = createdText ? DiagnosticSanitizer::parseTime(*createdText) : std::nullopt;
  if (!created) return std::nullopt;
  const Json* events = json::find(*payload, "events");
  if (!events || !events->is_array()) return std::nullopt;
  Json kept = Json::array();
  for (const Json& e : *events) {
    if (kept.size() >= kMaxEvents) break;
    if (!e.is_object()) continue;
    // Events are judged against the report's creation time, not the present. A report made three
    // days ago would otherwise lose its events on load, although the entry itself may wait for
    // seven.
    if (auto clean = DiagnosticSanitizer::sanitizeEvent(e, *created, kQueueEventLookback)) {
      kept.push_back(std::move(*clean));
    }
  }
  // A report whose events were all refused has nothing left to send and is dropped.
  if (kept.empty()) return std::nullopt;

  Json metadata = DiagnosticSanitizer::sanitizeMetadata(*payload);
  Json normal = Json::object();
  normal["schema_version"] = 1;
  normal["client_report_id"] = *clientId;
  normal["app"] = std::move(metadata["app"]);
  normal["device"] = std::move(metadata["device"]);
  if (const Json* context = json::find(*payload, "context"); context && context->is_object()) {
    normal["context"] = DiagnosticSanitizer::sanitizeContext(*context, *created);
  }
  normal["events"] = std::move(kept);
  // Measured after cleaning and on the payload alone; the creation time and retry fields around it
  // do not count towards this limit.
  if (json::dump(normal).size() > kPayloadMaxBytes) return std::nullopt;

  Json out = Json::object();
  out["created_at"] = *createdText;
  out["payload"] = std::move(normal);
  // Only a true value is carried over. A missing key reads as false later, so false needs no
  // entry.
  if (const Json* compat = json::find(entry, "compatibility_mode"); compat && compat->is_boolean() &&
                                                                    compat->get<bool>()) {
    out["compatibility_mode"] = true;
  }
  // An unparsable retry time is dropped, which leaves the report due at once rather than losing
  // it.
  if (const Json* retry = json::find(entry, "retry_at"); retry && DiagnosticSanitizer::parseTime(*retry)) {
    out["retry_at"] = *retry;
  }
  return out;
}

// Gives nullopt for each outcome but a parsed JSON object, so load needs no error path. A missing
// file is normal and is not logged; an oversized or malformed one is moved aside so that the next
// write does not destroy it.
std::optional<Json> DiagnosticJournalStore::readObject(const char* name, qint64 limit) const {
  const QString filePath = path(QLatin1String(name));
  const platform::FileRead read = files().read(filePath, limit);
  if (read.state == platform::FileRead::State::Missing) return std::nullopt;
  if (read.state == platform::FileRead::State::Failed && read.code == EFBIG) {
    setAside(filePath, "larger than its limit");
    return std::nullopt;
  }
  if (read.state != platform::FileRead::State::Read) {
    // Unreadable now (permissions, a folder in the way): left alone, the next write replaces it.
    AppLogger::warning("Diagnostic file unreadable", {{"file", name}, {"error", read.error.toStdString()}});
    return std::nullopt;
  }
  std::optional<Json> parsed = json::tryParse(std::string_view(read.data.constData(), read.data.size()));
  if (!parsed || !parsed->is_object()) {
    setAside(filePath, "not a JSON object");
    return std::nullopt;
  }
  return parsed;
}

// An empty name from the helper means the move failed. Either way the caller goes on as if the
// file were absent.
void DiagnosticJournalStore::setAside(const QString& filePath, const char* reason) const {
  platform::FileStatus status;
  const QString moved = platform::setAsideCorruptFile(filePath, status, files());
  Json context = {{"file", QFileInfo(filePath).fileName().toStdString()}, {"reason", reason}};
  if (moved.isEmpty()) {
    context["error"] = status.error().toStdString();
    AppLogger::warning("Damaged diagnostic file could not be set aside", context);
    return;
  }
  context["set_aside_as"] = QFileInfo(moved).fileName().toStdString();
  AppLogger::warning("Damaged diagnostic file set aside", context);
}

// Memory only; the files change with the next persist or deleteFiles. The queue cache has to go
// too, since its encoded text contains the owner.
void DiagnosticJournalStore::reset(std::optional<QString> owner) {
  owner_ = std::move(owner);
  events_.clear();
  eventBytes_ = 0;
  failures_.clear();
  lastPrompt_.reset();
  queue_.clear();
  invalidateQueue();
}

// Runs once per store unless forced. The done flag is set last, so a failure in the store's own
// folder throws before it and the next call tries again.
void DiagnosticJournalStore::cleanObsoleteExports(bool force) {
  if (exportsCleaned_ && !force) return;
  for (const QString& name : obsoleteExportsIn(folder_)) {
    if (auto status = platform::removeFile(path(name), files()); !status) {
      throw StorageException(StorageException::Code::WriteFailed,
                             QStringLiteral("diagnostics: old export not removed: ") + status.error(), path(name));
    }
  }
  if (!shareTempFolder_.isEmpty()) {
    for (const QString& name : obsoleteExportsIn(shareTempFolder_)) {
      (void)platform::removeFile(shareTempFolder_ + QLatin1Char('/') + name, files());
    }
  }
  exportsCleaned_ = true;
}

// An event without a readable time is dropped, because prune could not age it. The size is added
// before the text is moved away; eventBytes_ must stay the exact sum of what events_ holds.
void DiagnosticJournalStore::appendEvents(std::vector<Json> events) {
  for (Json& e : events) {
    auto at = timeAt(e, "at");
    if (!at) continue;
    std::string encoded = json::dump(e);
    eventBytes_ += encoded.size();
    events_.push_back(StoredEvent{std::move(e), *at, std::move(encoded)});
  }
}

// Adds up the same parts encodeJournal joins, without building the text. Three events of 100 bytes
// count as 300 plus two commas, besides prefix and suffix. A format change in one has to be made
// in the other.
std::size_t DiagnosticJournalStore::journalBytes() const {
  const std::size_t commas = events_.empty() ? 0 : events_.size() - 1;
  return journalPrefix().size() + eventBytes_ + commas + journalSuffix().size();
}

// Applies the limits in order: age, event count, failures, queue age, and last the byte size,
// which depends on all the journal parts before it. An event exactly 1800 seconds old stays; a
// queued report exactly seven days old goes.
void DiagnosticJournalStore::prune(Instant now) {
  const Instant oldest = now - kEventWindow;
  std::deque<StoredEvent> kept;
  std::size_t keptBytes = 0;
  for (auto& e : events_) {
    if (e.at < oldest) continue;
    keptBytes += e.encoded.size();
    kept.push_back(std::move(e));
  }
  events_ = std::move(kept);
  eventBytes_ = keptBytes;
  // The front counts as oldest because events are kept in the order they were appended; nothing
  // sorts them. With 2030 events and a limit of 2000, the first 30 go.
  auto dropOldest = [this](std::size_t n) {
    for (std::size_t i = 0; i < n && !events_.empty(); ++i) {
      eventBytes_ -= events_.front().encoded.size();
      events_.pop_front();
    }
  };
  if (events_.size() > kMaxEvents) dropOldest(events_.size() - kMaxEvents);

  std::erase_if(failures_, [&](Instant t) { return t < now - kFailureWindow || t > now; });
  while (failures_.size() > kMaxFailures) failures_.pop_front();

  const auto before = queue_.size();
  // A creation time in the future is refused as well, as after a clock set back; such an entry
  // would otherwise outlive its seven days.
  std::erase_if(queue_, [&](const Json& entry) {
    const auto created = timeAt(entry, "created_at");
    return !created || !(*created + kQueueEntryMaxAge > now) || *created > now;
  });
  if (queue_.size() != before) invalidateQueue();

  // Dropping a tenth at a time keeps the number of size checks low: 2000 events lose 200, then
  // 180. Below ten events the division gives zero, so at least one is taken and the loop ends.
  while (!events_.empty() && journalBytes() > static_cast<std::size_t>(kJournalMaxBytes)) {
    dropOldest(std::max<std::size_t>(1, events_.size() / 10));
  }
}

// Written by hand so that the encoded events can be joined in between. The keys here and in
// journalSuffix are those load looks up.
std::string DiagnosticJournalStore::journalPrefix() const {
  return "{\"version\":1,\"owner\":" + json::dump(ownerJson(owner_)) + ",\"events\":[";
}

std::string DiagnosticJournalStore::journalSuffix() const {
  Json failures = Json::array();
  for (Instant t : failures_) failures.push_back(DiagnosticSanitizer::formatTime(t));
  const Json last = lastPrompt_ ? Json(DiagnosticSanitizer::formatTime(*lastPrompt_)) : Json(nullptr);
  return "],\"failures\":" + json::dump(failures) + ",\"last_prompt\":" + json::dump(last) + "}";
}

std::string DiagnosticJournalStore::encodeJournal() const {
  std::string out = journalPrefix();
  out.reserve(journalBytes());
  bool first = true;
  for (const auto& e : events_) {
    if (!first) out.push_back(',');
    first = false;
    out += e.encoded;
  }
  out += journalSuffix();
  return out;
}

// The text is kept until invalidateQueue drops it, so repeated persists do not encode an unchanged
// queue. The reference is good only until then.
const std::string& DiagnosticJournalStore::encodeQueue() {
  if (!queueEncoded_) {
    Json queue = Json::object();
    queue["version"] = 1;
    queue["owner"] = ownerJson(owner_);
    queue["entries"] = Json(queue_);
    queueEncoded_ = json::dump(queue);
  }
  return *queueEncoded_;
}

// The journal goes first; if its write throws, the queue is not tried. Each cache is updated only
// after its own write succeeded, so a failed file is written again by the next persist.
void DiagnosticJournalStore::persist(Instant now) {
  prune(now);
  std::string journal = encodeJournal();
  // Flushed to disk again, an unchanged journal would only cost the disk's time.
  if (journal != journalOnDisk_) {
    write(kJournalFile, journal);
    journalOnDisk_ = std::move(journal);
  }
  // The queue rarely changes; an unchanged one already is on the disk as it would be written.
  if (queueOnDisk_ && queueEncoded_) return;
  write(kQueueFile, encodeQueue());
  queueOnDisk_ = true;
}

void DiagnosticJournalStore::write(const char* name, const std::string& bytes) {
  const auto status = writer_.write(path(QLatin1String(name)), QByteArrayView(bytes.data(), bytes.size()));
  if (!status) {
    throw StorageException(StorageException::Code::WriteFailed,
                           QStringLiteral("diagnostics: %1 not written: %2").arg(QLatin1String(name), status.error()),
                           path(QLatin1String(name)));
  }
}

// Only failures within the last 600 seconds count, and a prompt is due at three of them if none
// was noted within a day. Failures at 0, 200 and 500 seconds make the third one due. One at 700
// seconds again leaves three, but the prompt noted at 500 holds it back.
bool DiagnosticJournalStore::registerFailure(Instant now) {
  std::erase_if(failures_, [&](Instant t) { return t < now - kFailureWindow; });
  failures_.push_back(now);
  while (failures_.size() > kMaxFailures) failures_.pop_front();
  const bool due = failures_.size() == kMaxFailures && (!lastPrompt_ || now >= *lastPrompt_ + kPromptInterval);
  if (due) lastPrompt_ = now;
  return due;
}

// Leaves the events and queue in memory alone, so a caller that wants them gone resets as well.
// Without a folder the paths would begin at the root, hence the early return. A file that cannot
// be removed is passed over.
void DiagnosticJournalStore::deleteFiles() {
  if (folder_.isEmpty()) return;
  journalOnDisk_.reset();
  invalidateQueue();
  // Both files and whatever else carries their names (temporary files of any form, damaged
  // copies set aside): all of it holds the previous account's data.
  QStringList names = obsoleteExportsIn(folder_);
  for (const char* file : {kJournalFile, kQueueFile}) {
    names += files().list(folder_, QLatin1String(file));
    names += files().list(folder_, QLatin1Char('.') + QLatin1String(file));
  }
  for (const QString& n : names) (void)platform::removeFile(path(n), files());
}

QStringList DiagnosticJournalStore::obsoleteExportsIn(const QString& folder) {
  QStringList found;
  for (const QString& name : files().list(folder, QLatin1String(kObsoleteExportPrefix))) {
    for (const char* obsolete : kObsoleteExports) {
      if (name == QLatin1String(obsolete)) found.push_back(name);
    }
  }
  return found;
}

// Works on local counters and leaves the journal as it is. Sizes come from the stored encodings: a
// skeleton of 500 bytes with events of 100, 200 and 300 gives 500 + 600 + 2 commas = 1102.
std::optional<Json> DiagnosticJournalStore::buildPayload(const std::string& clientReportId, const Json& metadata,
                                                         const Json& context, Instant now) const {
  Json payload = Json::object();
  payload["schema_version"] = 1;
  payload["client_report_id"] = clientReportId;
  payload["app"] = metadata.at("app");
  payload["device"] = metadata.at("device");
  payload["context"] = context;
  payload["events"] = Json::array();
  // The skeleton ends in "[]}": every event adds its encoded size and one comma between two.
  const std::size_t skeleton = json::dump(payload).size();

  std::size_t first = 0;
  std::size_t bytes = eventBytes_;
  std::size_t count = events_.size();
  auto total = [&] { return skeleton + bytes + (count > 0 ? count - 1 : 0); };
  // An empty journal still yields one event, as normalizeQueueEntry would refuse a report without
  // any on the next load.
  if (count == 0) {
    Json support = Json::object();
    support["at"] = DiagnosticSanitizer::formatTime(now);
    support["name"] = "support";
    if (skeleton + json::dump(support).size() > kPayloadMaxBytes) return std::nullopt;
    payload["events"].push_back(std::move(support));
    return payload;
  }
  // Stops at one event even if that one is too large; the check after the loop then refuses the
  // report rather than sending it empty.
  while (count > 1 && total() > kPayloadMaxBytes) {
    bytes -= events_[first].encoded.size();
    ++first;
    --count;
  }
  if (total() > kPayloadMaxBytes) return std::nullopt;
  Json& events = payload["events"];
  for (std::size_t i = first; i < events_.size(); ++i) events.push_back(events_[i].event);
  return payload;
}

// The new report takes the place of one still waiting, so at most one is held.
void DiagnosticJournalStore::replaceQueue(Json entry) {
  queue_.clear();
  queue_.push_back(std::move(entry));
  invalidateQueue();
}

// A false answer means the report is no longer queued, for instance replaced or expired meanwhile,
// and leaves the cached encoding valid.
bool DiagnosticJournalStore::markCompatibility(const std::string& clientReportId) {
  for (Json& entry : queue_) {
    const std::string* id = clientIdOf(entry);
    if (id && *id == clientReportId) {
      entry["compatibility_mode"] = true;
      invalidateQueue();
      return true;
    }
  }
  return false;
}

// An unknown id removes nothing, yet the queue is still written again by the next persist.
void DiagnosticJournalStore::removeEntries(const std::string& clientReportId) {
  std::erase_if(queue_, [&](const Json& entry) {
    const std::string* id = clientIdOf(entry);
    return id && *id == clientReportId;
  });
  invalidateQueue();
}

// Stored as text in the entry so that the wait survives a restart; normalizeQueueEntry carries it
// over on load.
void DiagnosticJournalStore::setRetryAt(const std::string& clientReportId, Instant at) {
  for (Json& entry : queue_) {
    const std::string* id = clientIdOf(entry);
    if (id && *id == clientReportId) entry["retry_at"] = DiagnosticSanitizer::formatTime(at);
  }
  invalidateQueue();
}

}  // namespace tovrin
