/*
 * These tests run the atomic file writer and its neighbouring file helpers on real temporary
 * folders, and check what is left on disk as well as the returned status. The `AtomicWrite` tests
 * share a fixture that gives each test a new folder and a target path in it. Failures come from an
 * output-file decorator or a faulty file system handed to the writer, while a default-constructed
 * writer puts the starting content in place. After most writes the target is read back and the
 * folder is searched for stray temporary files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake_file_system.h"
#include "platform/fake_output_file.h"
#include "platform/files.h"
#include "support/file_faults.h"

namespace {

using tovrin::platform::AtomicFileWriter;
using tovrin::platform::FaultyOutputFile;

// The mask drops the file-type bits and keeps the permission, set-id and sticky bits, so the
// result compares directly with values such as 0600. If `stat` fails, the test is marked failed
// and the zeroed struct gives mode 0.
mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

QByteArray contentOf(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

class AtomicWrite : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // Initialised from `dir_`, so it must stay declared after it: members are initialised in
  // declaration order.
  QString path_ = dir_.filePath(QStringLiteral("state.json"));
};

TEST_F(AtomicWrite, ReplacesTheFileUserOnlyWhateverTheUmask) {
  // With a umask of 0 the kernel strips no permission bits, so a result of 0600 can come only from
  // the writer itself. The umask belongs to the whole process, hence the restore before the
  // checks.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(AtomicFileWriter().write(path_, "first"));
  ASSERT_TRUE(AtomicFileWriter().write(path_, "second"));
  ::umask(old);
  EXPECT_EQ(contentOf(path_), "second");
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty());
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileWhole) {
  const QByteArray oldContent = "{\"old\":true}";
  const QByteArray newContent(40000, 'n');
  struct Case {
    const char* name;
    FaultyOutputFile::Faults faults;
  };
  // The number is how many bytes get through before the write stops: with 40000 bytes of new
  // content, "one byte short" stops at 39999. The last case sets the flag instead, so that the
  // flush is what fails.
  const Case cases[] = {
      {"nothing written", {0, false}},
      {"torn after 5 bytes", {5, false}},
      {"one byte short", {newContent.size() - 1, false}},
      {"flush fails", {-1, true}},
  };
  for (const Case& c : cases) {
    // Written without faults, so each case starts from the same old file whatever the previous one
    // did.
    ASSERT_TRUE(AtomicFileWriter().write(path_, oldContent));
    const tovrin::platform::FileStatus status =
        AtomicFileWriter(FaultyOutputFile::decorator(c.faults)).write(path_, newContent);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_FALSE(status.error().isEmpty()) << c.name;
    EXPECT_EQ(contentOf(path_), oldContent) << c.name;
    EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty()) << c.name;
  }
}

// Every step of a replacement failing in turn, as a full, read-only or broken disk fails it:
// the file is always the old content or the new one, whole, and no temporary file stays.
TEST_F(AtomicWrite, AnyOneFailingStepLeavesTheOldOrTheNewFileWhole) {
  const QByteArray oldContent = "{\"old\":true}";
  const QByteArray newContent(40000, 'n');
  tovrin::platform::FaultyFileSystem files;
  const AtomicFileWriter writer(files);
  ASSERT_TRUE(writer.write(path_, oldContent));
  // One clean write through `files` yields the list of faults to inject, one for each step. The
  // `ASSERT_TRUE` inside the lambda leaves only the lambda, not the test.
  const auto faults = tovrin::testsupport::stepsOf(files, [&] { ASSERT_TRUE(writer.write(path_, newContent)); });
  // Create, write, flush, rename, flush the folder.
  ASSERT_EQ(faults.size(), 5u);
  for (const auto& fault : faults) {
    ASSERT_TRUE(AtomicFileWriter().write(path_, oldContent));
    // The counts start afresh before the fault is set, so `injected()` being 1 below shows that
    // this round's write really hit its fault, and hit it once.
    files.resetCounts();
    tovrin::testsupport::inject(files, fault);
    const tovrin::platform::FileStatus status = writer.write(path_, newContent);
    EXPECT_EQ(files.injected(), 1) << fault;
    const QByteArray now = contentOf(path_);
    // A folder flush that fails after the rename cannot take the new content back.
    EXPECT_EQ(now, status.ok() ? newContent : oldContent) << fault;
    if (!status.ok()) {
      EXPECT_EQ(status.code(), fault.error) << fault;
    }
    EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty()) << fault;
  }
}

TEST_F(AtomicWrite, IgnoresLeftoversUntilAskedToRemoveThemAndReportsARenameFailure) {
  for (const QString& name : {path_ + QStringLiteral(".tmp"), path_ + QStringLiteral(".tmp-Ab12Cd")}) {
    QFile leftover(name);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half a file from a crash");
  }
  ASSERT_TRUE(AtomicFileWriter().write(path_, "whole"));
  EXPECT_EQ(contentOf(path_), "whole");
  // Only the suffixed name is listed, although the plain `.tmp` file is there too. The removal
  // below must clear both, which is why the folder is then listed directly.
  EXPECT_EQ(tovrin::platform::atomicLeftovers(path_), QStringList{path_ + QStringLiteral(".tmp-Ab12Cd")});
  ASSERT_TRUE(tovrin::platform::removeAtomicLeftovers(path_));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.json")});

  // A folder in the target's place cannot be renamed over.
  const QString blocked = dir_.filePath(QStringLiteral("blocked"));
  ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inner")));
  // The temporary file has been made by the time the rename fails, so the leftovers check below
  // also covers the cleanup on this path.
  const tovrin::platform::FileStatus status = AtomicFileWriter().write(blocked, "x");
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.error().startsWith(QStringLiteral("rename"))) << status.error().toStdString();
  EXPECT_TRUE(tovrin::platform::atomicLeftovers(blocked).isEmpty());
  // The writer does not create a missing parent folder; it fails.
  EXPECT_FALSE(AtomicFileWriter().write(dir_.filePath(QStringLiteral("missing/state.json")), "x").ok());
}

// Two writers replace one file as fast as they can while a reader keeps reading it: every write
// succeeds and the reader only ever sees one of the two whole contents.
TEST_F(AtomicWrite, TwoWritersAndAReaderNeverTearTheFile) {
  constexpr int kWritesPerWriter = 400;
  // The contents differ in both letter and length, so a mixed or cut file matches neither: 3000
  // bytes of 'b', for instance, counts as a bad read. The first write comes before the reader
  // starts, because a missing file would count as bad too.
  const QByteArray contents[] = {QByteArray(3000, 'a'), QByteArray(5000, 'b')};
  ASSERT_TRUE(AtomicFileWriter().write(path_, contents[0]));
  std::atomic<bool> writing{true};
  std::atomic<int> failedWrites{0};
  std::atomic<int> badReads{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (writing) {
      const tovrin::platform::FileRead read = tovrin::platform::readWholeFile(path_, 1 << 20);
      ++reads;
      if (read.state != tovrin::platform::FileRead::State::Read || (read.data != contents[0] && read.data != contents[1]))
        ++badReads;
    }
  });
  std::vector<std::thread> writers;
  for (const QByteArray& content : contents) {
    writers.emplace_back([&, content] {
      for (int i = 0; i < kWritesPerWriter; ++i)
        if (!AtomicFileWriter().write(path_, content)) ++failedWrites;
    });
  }
  // The writers are joined before the flag is cleared, so the reader keeps going until the last of
  // the 800 writes is done. Joining the reader next makes the counters final before they are
  // checked.
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
  EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty());
}

TEST(Files, MakePrivateDirsCreatesUserOnlyFolders) {
  QTemporaryDir dir;
  const QString nested = dir.filePath(QStringLiteral("a/b/c"));
  const mode_t old = ::umask(0);
  ASSERT_TRUE(tovrin::platform::makePrivateDirs(nested));
  ::umask(old);
  // The outermost new folder is checked as well as the innermost, since a mode applied only to the
  // last level would leave the parents open under this umask.
  EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);
  EXPECT_EQ(modeOf(nested), 0700u);
  // Folders that already exist count as success, but a regular file in the middle of the path, as
  // below, is a failure.
  EXPECT_TRUE(tovrin::platform::makePrivateDirs(nested));
  ASSERT_TRUE(AtomicFileWriter().write(dir.filePath(QStringLiteral("file")), "x"));
  EXPECT_FALSE(tovrin::platform::makePrivateDirs(dir.filePath(QStringLiteral("file/sub"))));
}

TEST(Files, SetAsideKeepsEveryEarlierCopy) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("prefs.json"));
  QStringList aside;
  for (const char* content : {"bad one", "bad two"}) {
    ASSERT_TRUE(AtomicFileWriter().write(path, content));
    tovrin::platform::FileStatus status;
    // The new name is the return value, while success or failure comes back through `status`. The
    // original path must be free afterwards, so the second round can write a new file there.
    aside << tovrin::platform::setAsideCorruptFile(path, status);
    ASSERT_TRUE(status.ok()) << status.error().toStdString();
    EXPECT_FALSE(QFile::exists(path));
  }
  // The two files are set aside moments apart, so the names must differ even then, or the second
  // would overwrite the first.
  EXPECT_NE(aside[0], aside[1]);
  EXPECT_TRUE(aside[0].startsWith(path + QStringLiteral(".corrupt-")));
  EXPECT_EQ(contentOf(aside[0]), "bad one");
  EXPECT_EQ(contentOf(aside[1]), "bad two");
}

TEST(Files, ReadWholeFileTellsMissingFromFailed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f"));
  EXPECT_EQ(tovrin::platform::readWholeFile(path, 100).state, tovrin::platform::FileRead::State::Missing);
  ASSERT_TRUE(AtomicFileWriter().write(path, "0123456789"));
  // The limit is inclusive: ten bytes fit a limit of 10, while a limit of 9 gives `Failed` with
  // `EFBIG` rather than a shortened result.
  const tovrin::platform::FileRead read = tovrin::platform::readWholeFile(path, 10);
  EXPECT_EQ(read.state, tovrin::platform::FileRead::State::Read);
  EXPECT_EQ(read.data, "0123456789");
  EXPECT_EQ(tovrin::platform::readWholeFile(path, 9).state, tovrin::platform::FileRead::State::Failed);
  EXPECT_EQ(tovrin::platform::readWholeFile(path, 9).code, EFBIG);
  // A folder exists but cannot be read as a file, so it is `Failed`, not `Missing`.
  EXPECT_EQ(tovrin::platform::readWholeFile(dir.path(), 100).state, tovrin::platform::FileRead::State::Failed);
  EXPECT_TRUE(tovrin::platform::removeFile(path));
  // Removing a file that is already gone counts as success.
  EXPECT_TRUE(tovrin::platform::removeFile(path));
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
