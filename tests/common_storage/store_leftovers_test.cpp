// What crashes and damaged files leave beside the stores' files goes when a store opens them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage_impl.h"
#include "common/storage/store_leftovers.h"
#include "data/services/diagnostics/diagnostic_journal_store.h"
#include "platform/fake_key_protection.h"
#include "support/wait_task.h"

namespace {

using tovrin::Instant;

// Creates the parent folders as well, which the diagnostics files below need.
void touch(const QString& path, const QByteArray& content = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Hidden files are listed too, so a leftover can't escape the comparison. Sorting goes by
// characters, which is why "-10" stands before "-9" in the expected list.
QStringList namesIn(const QString& dir) {
  QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
  names.sort();
  return names;
}

TEST(StoreLeftovers, TemporaryFilesGoAndOnlyTheNewestThreeDamagedCopiesStay) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state.json"));
  touch(path, "current");
  for (const char* name : {
           "state.json.tmp", "state.json.tmp-Ab12Cd", "state.json.tmp-zz99zz",
           // Oldest to newest; "-10" is later than "-9" within one second.
           "state.json.corrupt-20230101T000000Z", "state.json.corrupt-20240101T120000Z",
           "state.json.corrupt-20240101T120000Z-9", "state.json.corrupt-20240101T120000Z-10",
           "state.json.corrupt-20250101T000000Z",
           // Not ours: other files, and a temporary name of another form.
           "other.json.tmp-Ab12Cd", "state.json.tmp-longer-name", "state.jsonx"}) {
    touch(dir.filePath(QLatin1String(name)));
  }
  tovrin::removeStoreLeftovers(path, tovrin::platform::systemFileSystem());
  // Five damaged copies existed and three stay: the one from 2023 and the first of the 2024 group,
  // without a number, are the oldest and go. Both matching temporary files go as well. The current
  // file and the three names of another form are untouched.
  EXPECT_EQ(namesIn(dir.path()),
            (QStringList{QStringLiteral("other.json.tmp-Ab12Cd"), QStringLiteral("state.json"),
                         QStringLiteral("state.json.corrupt-20240101T120000Z-10"),
                         QStringLiteral("state.json.corrupt-20240101T120000Z-9"),
                         QStringLiteral("state.json.corrupt-20250101T000000Z"),
                         QStringLiteral("state.json.tmp-longer-name"), QStringLiteral("state.jsonx")}));
  // Nothing to do the second time.
  tovrin::removeStoreLeftovers(path, tovrin::platform::systemFileSystem());
  EXPECT_EQ(namesIn(dir.path()).size(), 7);
}

// Every store that writes atomically clears its file's leftovers when it opens it.
TEST(StoreLeftovers, EveryStoreClearsThemWhenItOpens) {
  QTemporaryDir dir;
  const QString preferences = dir.filePath(QStringLiteral("preferences.json"));
  const QString credentials = dir.filePath(QStringLiteral("credentials.enc"));
  const QString diagnostics = dir.filePath(QStringLiteral("tovrin_diagnostics"));
  QStringList leftovers;
  // The stores' own files are not created, just their leftovers, so the clearing must also work
  // when there is no main file to load.
  for (const QString& file : {preferences, credentials, diagnostics + QStringLiteral("/journal.json"),
                              diagnostics + QStringLiteral("/queue.json")}) {
    leftovers << file + QStringLiteral(".tmp-a1b2c3");
    // Five damaged copies per file, 2020 to 2024, are two more than may stay.
    for (int year = 2020; year < 2025; ++year) {
      leftovers << file + QStringLiteral(".corrupt-%10101T000000Z").arg(year);
    }
  }
  for (const QString& file : leftovers) touch(file);

  // The stores open their files at different moments: constructing this one is enough here, the
  // secure store is given a first read, and the journal store is told to load. The journal store
  // takes the parent folder and keeps its files in a subfolder.
  tovrin::PreferencesStore prefs(preferences);
  tovrin::platform::FakeKeyProtection keys;
  tovrin::SecureStorageImpl secure(credentials, keys);
  EXPECT_EQ(tovrin::testsupport::waitTask(secure.read(QStringLiteral("a"))), std::nullopt);
  tovrin::DiagnosticJournalStore journal(dir.path(), QString());
  journal.load(Instant::fromSeconds(1'700'000'000));

  for (const QString& file : leftovers) {
    // The newest three years are kept, so 2020 and 2021 must be gone. Temporary names contain none
    // of these parts and therefore count as not kept.
    const bool kept = file.contains(QStringLiteral(".corrupt-2022")) ||
                      file.contains(QStringLiteral(".corrupt-2023")) || file.contains(QStringLiteral(".corrupt-2024"));
    EXPECT_EQ(QFile::exists(file), kept) << file.toStdString();
  }
}

}  // namespace
