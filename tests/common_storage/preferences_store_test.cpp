/*
 * Drives a preferences store against real files in a temporary folder and checks what it holds in
 * memory, what is on disk and which problems it reports. The usual path is to set values through
 * one store, then open a second one on the same path, so that answers come from the file. Failures
 * are made by handing the store a writer built on a faulty output file or file system. The fixture
 * gathers the store's problem reports in a list, so a loop that reuses the fixture must empty that
 * list and the folder before each case.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "common/storage/preferences_store.h"
#include "platform/fake_file_system.h"
#include "platform/fake_output_file.h"
#include "support/file_faults.h"

#include <cerrno>

namespace {

using tovrin::Json;
using tovrin::PreferencesStore;
using tovrin::StorageException;
using tovrin::StorageProblem;

// A file that is missing or can't be opened gives the same empty array as an empty file, so a test
// that cares about the difference also checks that the file exists.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, because the fixture's path lies in folders that don't exist yet.
// The file is flushed and closed when the local QFile goes out of scope, before a store opens it.
// A failed ASSERT leaves this helper but not the calling test.
void writeRaw(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Runs the action and hands back the code of the StorageException it throws. With no exception the
// test is already marked failed, and the returned InvalidValue just fills the return type. An
// exception of another type passes through to the test framework.
StorageException::Code codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const StorageException& e) {
    return e.code();
  }
  ADD_FAILURE() << "no StorageException";
  return StorageException::Code::InvalidValue;
}

// Gives each test its own temporary folder. The path is built from the folder object in a member
// initialiser, so the folder must stay declared before it.
class Preferences : public ::testing::Test {
 protected:
  QTemporaryDir root_;
  // A folder that does not exist yet, as on a first run.
  QString path_ = root_.filePath(QStringLiteral("support/app/preferences.json"));
  std::vector<StorageProblem> problems_;

  // The callback captures the fixture and appends to its list, so a store made with these options
  // must not outlive the test. The default argument gives the ordinary writer; failure tests pass
  // their own.
  PreferencesStore::Options options(tovrin::platform::AtomicFileWriter writer = {}) {
    return {std::move(writer), [this](const StorageProblem& p) { problems_.push_back(p); }};
  }
};

TEST_F(Preferences, EveryTypeSurvivesAReload) {
  {
    // The inner scope destroys this store before the next one opens, so the later reads can be
    // answered from the file alone.
    PreferencesStore store(path_, options());
    store.setBool(QStringLiteral("flag"), true);
    // The lowest 64-bit value checks the end of the integer range, sign included.
    store.setInt(QStringLiteral("big"), INT64_MIN);
    store.setDouble(QStringLiteral("ratio"), 0.1);
    // A double without a fraction must still read back as a double, however it is written in the
    // file.
    store.setDouble(QStringLiteral("whole"), 3.0);
    store.setString(QStringLiteral("a/b.c"), QStringLiteral("Привет \"quoted\"\n"));
    store.setStringList(QStringLiteral("list"), {QStringLiteral("x"), QString()});
    // The keys are deliberately out of alphabetical order. The later check compares the dumped
    // text, so a JSON type that sorts its keys would fail it.
    store.setJson(QStringLiteral("doc"), Json::parse(R"({"z":1,"a":[true,null]})"));
  }
  PreferencesStore store(path_, options());
  EXPECT_EQ(store.getBool(QStringLiteral("flag")), true);
  EXPECT_EQ(store.getInt(QStringLiteral("big")), INT64_MIN);
  EXPECT_EQ(store.getDouble(QStringLiteral("ratio")), 0.1);
  EXPECT_EQ(store.getDouble(QStringLiteral("whole")), 3.0);
  EXPECT_EQ(store.getString(QStringLiteral("a/b.c")), QStringLiteral("Привет \"quoted\"\n"));
  EXPECT_EQ(store.getStringList(QStringLiteral("list")), (QStringList{QStringLiteral("x"), QString()}));
  EXPECT_EQ(store.getJson(QStringLiteral("doc"))->dump(), R"({"z":1,"a":[true,null]})");
  // Keys come back in the order they were first set, and that order survives the reload.
  EXPECT_EQ(store.keys(), (QStringList{QStringLiteral("flag"), QStringLiteral("big"), QStringLiteral("ratio"),
                                       QStringLiteral("whole"), QStringLiteral("a/b.c"), QStringLiteral("list"),
                                       QStringLiteral("doc")}));
  // The slash and dot in "a/b.c" are plain characters of one flat key, so no parent entry "a"
  // comes into being.
  EXPECT_FALSE(store.contains(QStringLiteral("a")));
  EXPECT_EQ(store.getString(QStringLiteral("absent")), std::nullopt);
  EXPECT_TRUE(problems_.empty());

  struct stat info {};
  // The mask 0777 keeps the permission bits and drops the file type. What remains must be 0600:
  // read and write for the owner, nothing for group or others.
  ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Preferences, TypedReadsRefuseOtherTypes) {
  PreferencesStore store(path_, options());
  store.setString(QStringLiteral("text"), QStringLiteral("5"));
  store.setDouble(QStringLiteral("double"), 5.5);
  store.setInt(QStringLiteral("int"), 5);
  // One element that isn't a string is enough to refuse the whole list.
  store.setJson(QStringLiteral("mixed"), Json::parse(R"(["a", 1])"));
  // This is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807, so getInt must
  // refuse it instead of wrapping it to -1.
  store.setJson(QStringLiteral("huge"), Json::parse("18446744073709551615"));
  using Code = StorageException::Code;
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("text")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("double")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("huge")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getBool(QStringLiteral("int")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getString(QStringLiteral("int")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getStringList(QStringLiteral("mixed")); }), Code::WrongType);
  // Widening is allowed in one direction: the integer 5 reads as 5.0, while 5.5 was refused as an
  // integer above.
  EXPECT_EQ(store.getDouble(QStringLiteral("int")), 5.0);
  // JSON has no way to write NaN, so the value is refused on the way in and leaves no entry
  // behind.
  EXPECT_EQ(codeOf([&] { store.setDouble(QStringLiteral("nan"), std::nan("")); }), Code::InvalidValue);
  EXPECT_FALSE(store.contains(QStringLiteral("nan")));
}

TEST_F(Preferences, AFailedWriteChangesNeitherTheFileNorTheStore) {
  {
    PreferencesStore store(path_, options());
    store.setString(QStringLiteral("kept"), QStringLiteral("old"));
  }
  const QByteArray before = contentOf(path_);
  // This store loads the good file, but its output breaks off after one byte, so no save can
  // complete.
  PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(
                                    tovrin::platform::FaultyOutputFile::decorator({/*failAfterBytes=*/1, false}))));
  // Each kind of change is tried in turn: replace, add, remove and clear. All must fail with the
  // same code and be undone in memory, or the checks below would see their traces.
  EXPECT_EQ(codeOf([&] { store.setString(QStringLiteral("kept"), QStringLiteral("new")); }),
            StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.setBool(QStringLiteral("added"), true); }), StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.remove(QStringLiteral("kept")); }), StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.clear(); }), StorageException::Code::WriteFailed);

  EXPECT_EQ(store.getString(QStringLiteral("kept")), QStringLiteral("old"));
  EXPECT_FALSE(store.contains(QStringLiteral("added")));
  EXPECT_EQ(contentOf(path_), before);
  // A further store with the ordinary writer shows that the file is still readable, not merely
  // unchanged in bytes.
  EXPECT_EQ(PreferencesStore(path_).getString(QStringLiteral("kept")), QStringLiteral("old"));
}

TEST_F(Preferences, RemovesAndClears) {
  PreferencesStore store(path_, options());
  store.setInt(QStringLiteral("a"), 1);
  store.setInt(QStringLiteral("b"), 2);
  store.setInt(QStringLiteral("c"), 3);
  // A key that isn't there is skipped without an error, and the keys after it are still removed:
  // "c" goes although "missing" stands before it.
  store.removeKeys({QStringLiteral("a"), QStringLiteral("missing"), QStringLiteral("c")});
  EXPECT_EQ(store.keys(), QStringList{QStringLiteral("b")});
  store.remove(QStringLiteral("missing"));
  store.clear();
  EXPECT_TRUE(store.keys().isEmpty());
  EXPECT_TRUE(PreferencesStore(path_).keys().isEmpty());
}

TEST_F(Preferences, DamagedFileIsSetAsideAndReported) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  // The binary case passes its length because the literal begins with a zero byte; without the 3
  // the array would end there and repeat the empty case. An empty file counts as damaged, unlike a
  // missing one, which is a normal first run.
  const Case cases[] = {
      {"torn", R"({"a": "val)"},
      {"not an object", "[1,2]"},
      {"empty", ""},
      {"binary", QByteArray("\x00\xff\x10", 3)},
  };
  for (const Case& c : cases) {
    // Reports and files of the previous case are dropped, so the count of one below belongs to
    // this case.
    problems_.clear();
    QDir(QFileInfo(path_).path()).removeRecursively();
    writeRaw(path_, c.content);
    PreferencesStore store(path_, options());
    EXPECT_TRUE(store.keys().isEmpty()) << c.name;
    ASSERT_EQ(problems_.size(), 1u) << c.name;
    EXPECT_EQ(problems_[0].file, path_);
    EXPECT_FALSE(problems_[0].reason.isEmpty());
    // The set-aside copy must hold the damaged bytes unchanged, and the original path must be free
    // again: the file is moved, not copied.
    EXPECT_EQ(contentOf(problems_[0].setAsidePath), c.content) << c.name;
    EXPECT_FALSE(QFile::exists(path_)) << c.name;
    // The next write starts a fresh file and leaves the set-aside copy alone.
    store.setBool(QStringLiteral("fresh"), true);
    EXPECT_EQ(contentOf(problems_[0].setAsidePath), c.content) << c.name;
  }
}

// A file left by a run under another user (EACCES), a broken disk (EIO), a folder in the file's
// place: the start goes on with an empty store in memory, the file stays as it was whatever is
// set, and the problem is reported once with what is wrong and where.
TEST_F(Preferences, UnusableFileKeepsTheRunInMemoryAndIsNeverWritten) {
  struct Case {
    const char* name;
    int readError;  // injected on the first read; 0: the file itself is unusable
    bool folderInPlace;
  };
  const Case cases[] = {{"no permission", EACCES, false}, {"broken disk", EIO, false}, {"a folder", 0, true}};
  for (const Case& c : cases) {
    problems_.clear();
    QDir(QFileInfo(path_).path()).removeRecursively();
    if (c.folderInPlace) {
      ASSERT_TRUE(QDir().mkpath(path_));
    } else {
      writeRaw(path_, R"({"theme":"dark"})");
    }
    // Declared before the store so that it outlives it. The writer works through this object,
    // which also counts the operations checked below.
    tovrin::platform::FaultyFileSystem files;
    if (c.readError != 0) files.failNth(tovrin::platform::FileOp::Read, 1, c.readError);
    PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(files)));
    ASSERT_TRUE(store.memoryOnly()) << c.name;
    EXPECT_EQ(store.memoryOnly()->file, path_);
    // A folder in the file's place is reported as EINVAL; an injected read error is passed on
    // unchanged.
    EXPECT_EQ(store.memoryOnly()->systemError, c.folderInPlace ? EINVAL : c.readError) << c.name;
    ASSERT_EQ(problems_.size(), 1u) << c.name;
    EXPECT_TRUE(problems_[0].keptInMemory);
    EXPECT_TRUE(problems_[0].setAsidePath.isEmpty());

    // The file does hold "theme", but since it couldn't be read the store must start empty.
    EXPECT_FALSE(store.contains(QStringLiteral("theme"))) << c.name;
    store.setString(QStringLiteral("theme"), QStringLiteral("light"));
    store.setInt(QStringLiteral("count"), 2);
    store.remove(QStringLiteral("count"));
    EXPECT_EQ(store.getString(QStringLiteral("theme")), QStringLiteral("light"));
    // No write and no rename at all, so not even a temporary file was tried.
    EXPECT_EQ(files.count(tovrin::platform::FileOp::Write) + files.count(tovrin::platform::FileOp::Rename), 0)
        << c.name;
    if (c.folderInPlace) {
      EXPECT_TRUE(QFileInfo(path_).isDir());
    } else {
      EXPECT_EQ(contentOf(path_), R"({"theme":"dark"})") << c.name;
    }
    EXPECT_EQ(problems_.size(), 1u) << "reported once";
  }
}

// A damaged file that cannot be moved aside is not written over either.
TEST_F(Preferences, DamagedFileThatCannotBeSetAsideStaysUntouched) {
  writeRaw(path_, "{torn");
  tovrin::platform::FaultyFileSystem files;
  // Setting aside is done by a rename, so failing the first one leaves the damaged file where it
  // is.
  files.failNth(tovrin::platform::FileOp::Rename, 1, EACCES);
  PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(files)));
  ASSERT_TRUE(store.memoryOnly());
  // The file itself was read without a system error; its content is the trouble. So the value is
  // 0, and not the EACCES of the failed rename.
  EXPECT_EQ(store.memoryOnly()->systemError, 0);
  store.setBool(QStringLiteral("fresh"), true);
  EXPECT_EQ(contentOf(path_), "{torn");
  EXPECT_EQ(QDir(QFileInfo(path_).path()).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
}

// Each step of one save failing in turn: a save that reports failure changes neither the
// store nor the file, one that reports success is on disk, and what was acknowledged before
// always reads back.
TEST_F(Preferences, ASaveFailingAtAnyStepKeepsWhatWasAcknowledged) {
  tovrin::platform::FaultyFileSystem files;
  // Rebuilds the starting state with the ordinary writer, so injected faults can't touch the
  // values that count as acknowledged.
  const auto acknowledge = [&] {
    QDir(QFileInfo(path_).path()).removeRecursively();
    PreferencesStore store(path_, options());
    store.setString(QStringLiteral("theme"), QStringLiteral("dark"));
    store.setInt(QStringLiteral("kept"), 7);
  };
  acknowledge();
  std::vector<tovrin::testsupport::StepFault> faults;
  {
    PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(files)));
    // A save without faults is run once to record its steps; each recorded step then becomes one
    // fault to inject.
    faults = tovrin::testsupport::stepsOf(
        files, [&] { store.setString(QStringLiteral("theme"), QStringLiteral("light")); });
  }
  // Without this an empty list would let the loop pass without testing anything.
  ASSERT_GE(faults.size(), 5u);
  for (const auto& fault : faults) {
    acknowledge();
    PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(files)));
    // Opening the store has already used the file system. The counts start again here so that the
    // fault falls on a step of the save.
    files.resetCounts();
    tovrin::testsupport::inject(files, fault);
    bool saved = true;
    try {
      store.setString(QStringLiteral("theme"), QStringLiteral("light"));
    } catch (const StorageException& e) {
      saved = false;
      EXPECT_EQ(e.code(), StorageException::Code::WriteFailed) << fault;
    }
    // A fault need not make the save fail, so the expected value follows from what the store
    // reported: "light" after success, "dark" after an exception. Memory and a fresh reload must
    // both agree with it.
    const QString expected = saved ? QStringLiteral("light") : QStringLiteral("dark");
    EXPECT_EQ(store.getString(QStringLiteral("theme")), expected) << fault;
    PreferencesStore reread(path_, options());
    EXPECT_EQ(reread.getString(QStringLiteral("theme")), expected) << fault;
    EXPECT_EQ(reread.getInt(QStringLiteral("kept")), 7) << fault;
    EXPECT_TRUE(problems_.empty()) << fault;
    EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty()) << fault;
  }
}

}  // namespace
