// The journal and queue files: loading, limits, pruning, torn writes and the account change.
#include "data/services/diagnostics/diagnostic_journal_store.h"

#include "common/storage/storage_error.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"

#include <platform/fake_file_system.h>
#include <platform/fake_output_file.h>

#include "support/file_faults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tovrin;
using namespace std::chrono_literals;

namespace {

// A fixed clock, 2023-11-14T22:13:20Z, handed to the store on each call that needs the time. Ages
// in these tests are exact and do not depend on when they run.
const Instant kNow = Instant::fromSeconds(1'700'000'000);
const QString kOwner = QString(64, QLatin1Char('a'));
constexpr const char* kUuid = "123e4567-e89b-42d3-a456-426614174000";

std::string at(Instant t) { return DiagnosticSanitizer::formatTime(t); }

Json connectionEvent(Instant t, std::string operation = "get_me") {
  return Json{{"at", at(t)}, {"name", "connection"}, {"operation", std::move(operation)}};
}

// Events as if stored long ago, each carrying a long operator name.
std::vector<Json> bulkyEvents(int count, char fill) {
  // All events are one second old, so no age limit touches them and size alone decides what goes.
  // The number in the operation shows which ones were left.
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) {
    Json e = connectionEvent(kNow - 1s, "op_" + std::to_string(i));
    e["network"] = Json{{"type", "wifi"}, {"operator_name", std::string(900, fill)}};
    out.push_back(std::move(e));
  }
  return out;
}

// The store is given the root and adds "tovrin_diagnostics" itself, so folder() must match that
// name. It reads the files in load, not when constructed, which lets a test plant files first.
class JournalStoreTest : public ::testing::Test {
 protected:
  QString folder() const { return dir.path() + QStringLiteral("/tovrin_diagnostics"); }
  QString file(const QString& name) const { return folder() + QLatin1Char('/') + name; }
  void writeFile(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file that cannot be opened reads as empty bytes, so a missing file shows up as a failed
  // comparison.
  QByteArray readFile(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  Json readJson(const QString& name) const { return json::parse(readFile(name)); }
  // Hidden files are listed too, so a leftover whose name starts with a dot would not go
  // unnoticed.
  QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

  // The entry's creation time and its events' times are set apart, because the store judges both.
  // The id matters just where a test must tell two reports apart.
  Json queueEntry(Instant created, std::vector<Json> events, std::string id = kUuid) {
    return Json{{"created_at", at(created)},
                {"payload",
                 {{"schema_version", 1},
                  {"client_report_id", std::move(id)},
                  {"app", {{"version", "1.0"}, {"build", "7"}}},
                  {"device", {{"platform", "windows"}}},
                  {"events", Json(std::move(events))}}}};
  }

  // Must stay above the store: members are initialised in the order declared, and the store's
  // initialiser uses dir.path().
  QTemporaryDir dir;
  DiagnosticJournalStore store{dir.path(), QString()};
};

}  // namespace

TEST_F(JournalStoreTest, RoundTripKeepsOwnerEventsFailuresAndQueue) {
  ASSERT_FALSE(store.load(kNow));
  store.reset(kOwner);
  store.appendEvents({connectionEvent(kNow - 10s), connectionEvent(kNow - 5s, "post_login")});
  EXPECT_FALSE(store.registerFailure(kNow - 2s));
  store.replaceQueue(queueEntry(kNow - 1s, {connectionEvent(kNow - 3s)}));
  store.persist(kNow);

  const Json journal = readJson("journal.json");
  EXPECT_EQ(journal["version"], 1);
  EXPECT_EQ(journal["owner"], kOwner.toStdString());
  EXPECT_EQ(journal["events"].size(), 2u);
  // The running count must cover the owner, the failures and the punctuation as well as the
  // events, or it would not equal the file size to the byte.
  EXPECT_EQ(store.journalBytes(), static_cast<std::size_t>(readFile("journal.json").size()))
      << "the size kept per event adds up to the written file";

  // A second store on the same folder has nothing in memory, so what it reports was read from
  // disk.
  DiagnosticJournalStore again(dir.path(), QString());
  EXPECT_EQ(again.load(kNow), kOwner);
  ASSERT_EQ(again.events().size(), 2u);
  EXPECT_EQ(again.events()[1].event["operation"], "post_login");
  EXPECT_EQ(again.failures().size(), 1u);
  ASSERT_EQ(again.queue().size(), 1u);
  EXPECT_FALSE(files().contains(QStringLiteral("journal.json.tmp")));
}

TEST_F(JournalStoreTest, LoadDropsWhatDoesNotBelong) {
  // Two of the five events stay: one is a second past the 1,800 second limit, one has no time and
  // one is not an object. Of the failures, "nonsense" goes and the rest, given out of order, are
  // 50, 40, 30, 20 and 10 seconds old. The newest three stay, so the front is 30 and the back is
  // 10.
  Json journal = {{"version", 1},
                  {"owner", kOwner.toStdString()},
                  {"events",
                   {connectionEvent(kNow - 1801s), connectionEvent(kNow - 60s), Json{{"name", "bogus"}}, 5,
                    connectionEvent(kNow - 30s)}},
                  {"failures",
                   {at(kNow - 50s), at(kNow - 10s), "nonsense", at(kNow - 40s), at(kNow - 30s), at(kNow - 20s)}},
                  {"last_prompt", at(kNow - 3600s)}};
  writeFile("journal.json", QByteArray::fromStdString(json::dump(journal)));
  // Two valid entries under the same owner: the newer stays. One whose events all lie more
  // than a day before its creation is dropped.
  Json queue = {{"version", 1},
                {"owner", kOwner.toStdString()},
                {"entries",
                 {queueEntry(kNow - 100s, {connectionEvent(kNow - 200s)}, "123e4567-e89b-42d3-a456-426614174001"),
                  queueEntry(kNow - 50s, {connectionEvent(kNow - 90s)}, "123e4567-e89b-42d3-a456-426614174002"),
                  queueEntry(kNow - 10s, {connectionEvent(kNow - 10s - 86401s)})}}};
  writeFile("queue.json", QByteArray::fromStdString(json::dump(queue)));

  EXPECT_EQ(store.load(kNow), kOwner);
  EXPECT_EQ(store.events().size(), 2u);
  // Oldest first and at most three, whatever the file held.
  ASSERT_EQ(store.failures().size(), 3u);
  EXPECT_EQ(store.failures().front(), kNow - 30s);
  EXPECT_EQ(store.failures().back(), kNow - 10s);
  // The last prompt must outlive a restart, or the limit of one prompt a day would begin anew with
  // each launch.
  EXPECT_EQ(store.lastPrompt(), kNow - 3600s);
  ASSERT_EQ(store.queue().size(), 1u);
  EXPECT_EQ(store.queue()[0]["payload"]["client_report_id"], "123e4567-e89b-42d3-a456-426614174002");

  store.persist(kNow);
  EXPECT_EQ(readJson("journal.json")["failures"].size(), 3u);
}

TEST_F(JournalStoreTest, QueueOfAnotherOwnerIsIgnored) {
  writeFile("journal.json", QByteArray::fromStdString(json::dump(Json{{"owner", kOwner.toStdString()}})));
  // The entry is recent and well formed, so the owner, 64 times "b" against the journal's "a", is
  // the reason it is dropped.
  writeFile("queue.json", QByteArray::fromStdString(json::dump(
                              Json{{"owner", std::string(64, 'b')},
                                   {"entries", {queueEntry(kNow - 1s, {connectionEvent(kNow - 2s)})}}})));
  store.load(kNow);
  EXPECT_TRUE(store.queue().empty());
}

TEST_F(JournalStoreTest, DamagedOrOversizedFilesAreSetAsideNotLost) {
  // One byte above the limit. The queue below is small but breaks off inside its array, so the two
  // files are rejected on different grounds.
  writeFile("journal.json", QByteArray(DiagnosticJournalStore::kJournalMaxBytes + 1, ' '));
  writeFile("queue.json", "{\"version\":1,\"entries\":[");
  EXPECT_FALSE(store.load(kNow));
  const QStringList names = files();
  EXPECT_FALSE(names.contains(QStringLiteral("journal.json")));
  EXPECT_FALSE(names.contains(QStringLiteral("queue.json")));
  // The old bytes stay under the new name, while the usual name is free for the next persist.
  EXPECT_EQ(names.filter(QStringLiteral("journal.json.corrupt-")).size(), 1);
  EXPECT_EQ(names.filter(QStringLiteral("queue.json.corrupt-")).size(), 1);
}

TEST_F(JournalStoreTest, TornWriteLeavesThePreviousJournalReadable) {
  store.load(kNow);
  store.reset(kOwner);
  store.appendEvents({connectionEvent(kNow - 1s)});
  store.persist(kNow);
  const QByteArray before = readFile("journal.json");

  // Twenty bytes are fewer than the owner alone takes, so the write breaks off inside the journal.
  DiagnosticJournalStore faulty(dir.path(), QString(),
                                platform::AtomicFileWriter(platform::FaultyOutputFile::decorator({.failAfterBytes = 20})));
  // Loading first gives this store the owner and the stored event. With the appended one it holds
  // two, while the disk must still hold one.
  faulty.load(kNow);
  faulty.appendEvents({connectionEvent(kNow, "post_login")});
  EXPECT_THROW(faulty.persist(kNow), StorageException);
  EXPECT_EQ(faulty.events().size(), 2u) << "memory keeps what the disk did not take";
  EXPECT_EQ(readFile("journal.json"), before);

  DiagnosticJournalStore reader(dir.path(), QString());
  EXPECT_EQ(reader.load(kNow), kOwner);
  EXPECT_EQ(reader.events().size(), 1u);
}

// Each step of one persist (journal and queue) failing in turn: the events and the report it
// had accepted before always read back, and neither file is ever found damaged.
TEST_F(JournalStoreTest, APersistFailingAtAnyStepKeepsWhatWasAccepted) {
  // Puts the folder back to one known state: a "get_me" event and the report ending in 001. It
  // uses stores with the default writer, so no injected fault can reach this part.
  const auto acknowledge = [&] {
    QDir(folder()).removeRecursively();
    DiagnosticJournalStore first(dir.path(), QString());
    first.load(kNow);
    first.reset(kOwner);
    first.appendEvents({connectionEvent(kNow - 10s)});
    first.replaceQueue(queueEntry(kNow - 9s, {connectionEvent(kNow - 9s)}, "123e4567-e89b-42d3-a456-426614174001"));
    first.persist(kNow);
  };
  platform::FaultyFileSystem disk;
  // The dry run and each faulty run make the same change, so the steps recorded in the first are
  // the steps that fail in the others.
  const auto change = [this](DiagnosticJournalStore& s) {
    s.appendEvents({connectionEvent(kNow - 1s, "post_login")});
    s.replaceQueue(queueEntry(kNow - 1s, {connectionEvent(kNow - 1s)}, kUuid));
  };
  acknowledge();
  std::vector<testsupport::StepFault> faults;
  {
    DiagnosticJournalStore counted(dir.path(), QString(), platform::AtomicFileWriter(disk));
    counted.load(kNow);
    change(counted);
    // Load and change stay outside the lambda, so the list holds the steps of persist alone. This
    // run really writes, which is why each round below calls acknowledge again.
    faults = testsupport::stepsOf(disk, [&] { counted.persist(kNow); });
  }
  // With an empty list the loop would not run and the test would pass without checking anything.
  ASSERT_GE(faults.size(), 8u) << "two files of about five steps each";
  for (const auto& fault : faults) {
    acknowledge();
    DiagnosticJournalStore faulty(dir.path(), QString(), platform::AtomicFileWriter(disk));
    faulty.load(kNow);
    change(faulty);
    // The disk is shared by all rounds, and the load above has used it too. Its counts start again
    // here so that the fault hits the intended step of persist.
    disk.resetCounts();
    testsupport::inject(disk, fault);
    // Both outcomes are allowed. If persist throws, the old state must still be readable; if it
    // returns normally, the new event and the new report must both be on disk.
    bool persisted = true;
    try {
      faulty.persist(kNow);
    } catch (const StorageException&) {
      persisted = false;
    }
    EXPECT_EQ(faulty.events().size(), 2u) << fault;

    DiagnosticJournalStore reader(dir.path(), QString());
    EXPECT_EQ(reader.load(kNow), kOwner) << fault;
    // One or two events are right after a failure: journal and queue are separate files, so the
    // new journal may already be in place when the queue fails.
    ASSERT_GE(reader.events().size(), 1u) << fault;
    EXPECT_EQ(reader.events().front().event["operation"], "get_me") << fault;
    ASSERT_EQ(reader.queue().size(), 1u) << fault;
    if (persisted) {
      EXPECT_EQ(reader.events().size(), 2u) << fault;
      EXPECT_EQ(reader.queue()[0]["payload"]["client_report_id"], kUuid) << fault;
    }
    // Checked after the reader has loaded, because load is what renames a damaged file.
    EXPECT_TRUE(files().filter(QStringLiteral(".corrupt-")).isEmpty()) << fault;
    EXPECT_TRUE(files().filter(QStringLiteral(".tmp")).isEmpty()) << fault;
  }
}

TEST_F(JournalStoreTest, PruneAtItsBoundaries) {
  store.load(kNow);
  // The limits differ at the edge. An event of exactly 1,800 seconds and a failure of exactly 600
  // stay, and one millisecond or one second more drops them. A report of exactly 604,800 seconds
  // is already too old.
  store.appendEvents({connectionEvent(kNow - 1800s - 1ms), connectionEvent(kNow - 1800s)});
  store.registerFailure(kNow - 601s);
  store.registerFailure(kNow - 600s);
  store.replaceQueue(queueEntry(kNow - 604800s, {connectionEvent(kNow - 604800s)}));
  store.prune(kNow);
  EXPECT_EQ(store.events().size(), 1u);
  EXPECT_EQ(store.failures().size(), 1u);
  EXPECT_TRUE(store.queue().empty()) << "seven days old is too old";

  store.replaceQueue(queueEntry(kNow + 1s, {connectionEvent(kNow)}));
  store.prune(kNow);
  EXPECT_TRUE(store.queue().empty()) << "created in the future";
  // One second short of seven days. Its event is just as old and does not count against it: the
  // half-hour limit holds for the journal, not for events inside a queued report.
  store.replaceQueue(queueEntry(kNow - 604799s, {connectionEvent(kNow - 604799s)}));
  store.prune(kNow);
  EXPECT_EQ(store.queue().size(), 1u);

  // With the event left from above there are 2,501, so 501 must go to reach the cap of 2,000.
  std::vector<Json> many;
  for (int i = 0; i < 2500; ++i) many.push_back(connectionEvent(kNow - 1s, "op_" + std::to_string(i)));
  store.appendEvents(std::move(many));
  store.prune(kNow);
  ASSERT_EQ(store.events().size(), 2000u);
  EXPECT_EQ(store.events().back().event["operation"], "op_2499");
}

TEST_F(JournalStoreTest, JournalShrinksByTenthsBelowOneMebibyte) {
  store.load(kNow);
  // 1,400 events of about 1 KB each: the written journal must end at or below 1 MiB.
  store.appendEvents(bulkyEvents(1400, 'x'));
  ASSERT_GT(store.journalBytes(), static_cast<std::size_t>(DiagnosticJournalStore::kJournalMaxBytes));
  // Prune is not called here, so persist itself has to shrink the journal. 1,400 events are below
  // the cap of 2,000 and recent, which leaves the byte limit as the reason.
  store.persist(kNow);
  const auto written = static_cast<std::size_t>(readFile("journal.json").size());
  EXPECT_LE(written, static_cast<std::size_t>(DiagnosticJournalStore::kJournalMaxBytes));
  // The running count has to follow the events that were dropped, not just those added.
  EXPECT_EQ(written, store.journalBytes());
  EXPECT_EQ(store.events().back().event["operation"], "op_1399") << "the oldest go first";
}

TEST_F(JournalStoreTest, PayloadDropsOldestEventsUntilItFits) {
  store.load(kNow);
  const Json metadata = DiagnosticSanitizer::sanitizeMetadata(Json::object());
  // With no events stored, the payload carries a single "support" event stamped with the time
  // passed in, so the list is not empty.
  EXPECT_EQ(json::dump(store.buildPayload(kUuid, metadata, Json::object(), kNow)->at("events")),
            R"([{"at":"2023-11-14T22:13:20.000Z","name":"support"}])");

  store.appendEvents(bulkyEvents(1200, 'y'));
  const auto payload = store.buildPayload(kUuid, metadata, Json::object(), kNow);
  ASSERT_TRUE(payload);
  const std::size_t size = json::dump(*payload).size();
  EXPECT_LE(size, DiagnosticJournalStore::kPayloadMaxBytes);
  // The extra byte is the comma between two events. The events are nearly equal in size, so this
  // is about what putting the last dropped one back would cost.
  const std::size_t one = json::dump(payload->at("events")[0]).size() + 1;
  EXPECT_GT(size + one, DiagnosticJournalStore::kPayloadMaxBytes) << "no more was dropped than needed";
  EXPECT_EQ(payload->at("events").back()["operation"], "op_1199");

  // A single event that does not fit on its own: no payload.
  store.reset(kOwner);
  Json huge = connectionEvent(kNow - 1s);
  // The name alone is as long as the whole limit, so the event cannot fit even after all others
  // are gone. The result is then empty, and no "support" event takes its place.
  huge["network"] = Json{{"operator_name", std::string(DiagnosticJournalStore::kPayloadMaxBytes, 'z')}};
  store.appendEvents({huge});
  EXPECT_FALSE(store.buildPayload(kUuid, metadata, Json::object(), kNow));
}

TEST_F(JournalStoreTest, FailurePromptOncePerDay) {
  store.load(kNow);
  EXPECT_FALSE(store.registerFailure(kNow));
  EXPECT_FALSE(store.registerFailure(kNow + 1s));
  // The third failure within ten minutes asks for the prompt; the two before it just count.
  EXPECT_TRUE(store.registerFailure(kNow + 2s));
  EXPECT_FALSE(store.registerFailure(kNow + 3s)) << "a fourth keeps three and prompted today already";
  EXPECT_EQ(store.failures().size(), 3u);
  // The day runs from the last prompt, at kNow + 2s, and not from midnight; exactly 86,400 seconds
  // later is enough. The old failures have aged out by then, so three new ones are needed.
  const Instant nextDay = kNow + 2s + 86400s;
  store.registerFailure(nextDay - 2s);
  store.registerFailure(nextDay - 1s);
  EXPECT_TRUE(store.registerFailure(nextDay));
}

TEST_F(JournalStoreTest, AccountChangeDeletesEveryTraceButOthersFiles) {
  store.load(kNow);
  store.reset(kOwner);
  store.appendEvents({connectionEvent(kNow)});
  store.persist(kNow);
  // Unfinished writes, a set-aside journal and two "tovrin-diagnostics" files must go with the
  // account. "notes.txt" stands for a file that is not the store's.
  for (const char* name : {"journal.json.tmp", "queue.json.tmp", "journal.json.corrupt-20231114T000000Z",
                           "tovrin-diagnostics.json", "tovrin-diagnostics.log.tmp", "notes.txt"}) {
    writeFile(QString::fromLatin1(name), "x");
  }
  store.reset(std::nullopt);
  store.deleteFiles();
  // Comparing the whole listing also shows that journal.json is gone. Since "notes.txt" stays,
  // deleteFiles has to pick files by name and cannot simply remove the folder.
  EXPECT_EQ(files(), QStringList{QStringLiteral("notes.txt")});
}
