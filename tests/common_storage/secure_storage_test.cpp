/*
 * Checks an encrypted key-value store whose operations are coroutine tasks, run to their end here
 * by waitTask. Values go through one store into a real file, and a second store with the same key
 * protection reads them back. The tests separate three troubles: a file that can't be opened is
 * set aside and reported, an unavailable key fails the operation and leaves the file alone, and a
 * failed write keeps the old entries. The last test puts the shared in-memory fake through failing
 * and held operations, since other tests rely on it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "common/storage/secure_storage_impl.h"
#include "platform/fake_file_system.h"
#include "platform/fake_key_protection.h"
#include "platform/fake_output_file.h"
#include "support/file_faults.h"
#include "support/storage_fake_secure_storage.h"
#include "support/wait_task.h"

namespace {

using tovrin::testsupport::waitTask;
using tovrin::SecureStorageImpl;
using tovrin::StorageException;
using tovrin::StorageProblem;

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for the task and returns the code of its StorageException. The task is taken by value and
// moved on, so it can be awaited once. If it ends normally the test is marked failed, and
// InvalidValue merely fills the return type.
template <class T>
StorageException::Code failureOf(QCoro::Task<T> task) {
  try {
    waitTask(std::move(task));
  } catch (const StorageException& e) {
    return e.code();
  }
  ADD_FAILURE() << "no StorageException";
  return StorageException::Code::InvalidValue;
}

// The key protection belongs to the fixture, not to a store, so a later store in the same test can
// open what an earlier one sealed.
class Credentials : public ::testing::Test {
 protected:
  QTemporaryDir root_;
  QString path_ = root_.filePath(QStringLiteral("support/credentials.enc"));
  tovrin::platform::FakeKeyProtection keys_;
  std::vector<StorageProblem> problems_;

  SecureStorageImpl::Options options(tovrin::platform::AtomicFileWriter writer = {}) {
    return {std::move(writer), [this](const StorageProblem& p) { problems_.push_back(p); }};
  }
  std::unique_ptr<SecureStorageImpl> makeStore(tovrin::platform::AtomicFileWriter writer = {}) {
    return std::make_unique<SecureStorageImpl>(path_, keys_, options(std::move(writer)));
  }
};

// The non-ASCII letter makes the round trip check the text encoding too.
const QString kSecret = QStringLiteral("refresh-token-Ω-4711");

TEST_F(Credentials, RoundTripsThroughAnEncryptedUserOnlyFile) {
  {
    auto store = makeStore();
    EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), std::nullopt);
    waitTask(store->write(QStringLiteral("session"), kSecret));
    // An empty value is an entry in its own right; after the reload containsKey must still find
    // it.
    waitTask(store->write(QStringLiteral("empty"), QString()));
    waitTask(store->write(QStringLiteral("gone"), QStringLiteral("x")));
    waitTask(store->deleteKey(QStringLiteral("gone")));
    // Deleting a key that isn't there succeeds quietly.
    waitTask(store->deleteKey(QStringLiteral("never there")));
  }
  const QByteArray file = contentOf(path_);
  // The file opens with four letters and a byte of value 1, in clear. Nothing else recognisable
  // may follow: neither the value nor the name of its key.
  EXPECT_TRUE(file.startsWith("TVCS\x01"));
  EXPECT_FALSE(file.contains("refresh-token"));
  EXPECT_FALSE(file.contains("session"));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto store = makeStore();
  EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), kSecret);
  EXPECT_TRUE(waitTask(store->containsKey(QStringLiteral("empty"))));
  EXPECT_FALSE(waitTask(store->containsKey(QStringLiteral("gone"))));
  const QMap<QString, QString> all = waitTask(store->readAll());
  EXPECT_EQ(all, (QMap<QString, QString>{{QStringLiteral("session"), kSecret}, {QStringLiteral("empty"), QString()}}));
  EXPECT_TRUE(problems_.empty());
}

TEST_F(Credentials, DeleteAllRemovesTheFileEvenWithoutAKey) {
  // The temporary store lives until the end of the full statement, so waitTask finishes before it
  // is destroyed. Keep the two in one expression.
  waitTask(makeStore()->write(QStringLiteral("a"), QStringLiteral("1")));
  keys_.setFailing(true);
  auto store = makeStore();
  // Deleting everything needs no decryption, so it must work while the key can't be had. Otherwise
  // a user without the key couldn't get rid of the file.
  waitTask(store->deleteAll());
  EXPECT_FALSE(QFile::exists(path_));
  keys_.setFailing(false);
  EXPECT_TRUE(waitTask(store->readAll()).isEmpty());
  // The same store must be usable after deleteAll, and a second one must also drop the entries it
  // now holds in memory.
  waitTask(store->write(QStringLiteral("b"), QStringLiteral("2")));
  waitTask(store->deleteAll());
  EXPECT_TRUE(waitTask(store->readAll()).isEmpty());
  EXPECT_TRUE(problems_.empty());
}

TEST_F(Credentials, AFailedWriteKeepsTheOldEntries) {
  waitTask(makeStore()->write(QStringLiteral("a"), QStringLiteral("1")));
  const QByteArray before = contentOf(path_);
  // The output breaks off after 20 bytes, so both the replacement and the deletion fail partway
  // through the save.
  auto store = makeStore(tovrin::platform::AtomicFileWriter(tovrin::platform::FaultyOutputFile::decorator({20, false})));
  EXPECT_EQ(failureOf(store->write(QStringLiteral("a"), QStringLiteral("2"))), StorageException::Code::WriteFailed);
  EXPECT_EQ(failureOf(store->deleteKey(QStringLiteral("a"))), StorageException::Code::WriteFailed);
  EXPECT_EQ(waitTask(store->read(QStringLiteral("a"))), QStringLiteral("1"));
  EXPECT_EQ(contentOf(path_), before);
}

// Each step of one change failing in turn (a stored session replaced, say): a change that
// reports failure leaves the store and the file as they were, one that reports success is on
// disk, and every entry acknowledged before reads back.
TEST_F(Credentials, AChangeFailingAtAnyStepKeepsWhatWasAcknowledged) {
  tovrin::platform::FaultyFileSystem files;
  const auto acknowledge = [&] {
    QDir(QFileInfo(path_).path()).removeRecursively();
    auto store = makeStore();
    waitTask(store->write(QStringLiteral("session"), QStringLiteral("old")));
    waitTask(store->write(QStringLiteral("device"), QStringLiteral("kept")));
  };
  // Loaded before the counting starts, as a store in use is.
  const auto openLoaded = [&] {
    auto store = makeStore(tovrin::platform::AtomicFileWriter(files));
    // The answer isn't used; the call makes the store load its file.
    waitTask(store->containsKey(QStringLiteral("session")));
    return store;
  };
  acknowledge();
  std::vector<tovrin::testsupport::StepFault> faults;
  {
    auto store = openLoaded();
    // One write without faults records the steps that are then failed one by one.
    faults = tovrin::testsupport::stepsOf(
        files, [&] { waitTask(store->write(QStringLiteral("session"), QStringLiteral("new"))); });
  }
  ASSERT_GE(faults.size(), 5u);
  for (const auto& fault : faults) {
    acknowledge();
    auto store = openLoaded();
    // Loading used the same file system, so the counts restart to make the fault hit the write
    // itself.
    files.resetCounts();
    tovrin::testsupport::inject(files, fault);
    bool saved = true;
    try {
      waitTask(store->write(QStringLiteral("session"), QStringLiteral("new")));
    } catch (const StorageException& e) {
      saved = false;
      EXPECT_EQ(e.code(), StorageException::Code::WriteFailed) << fault;
    }
    // Whether a given fault fails the write is left open. The exception, or its absence, decides
    // which value both this store and a fresh one must return.
    const QString expected = saved ? QStringLiteral("new") : QStringLiteral("old");
    EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), expected) << fault;
    auto reread = makeStore();
    EXPECT_EQ(waitTask(reread->read(QStringLiteral("session"))), expected) << fault;
    // The whole file is rewritten for one entry, so a neighbour that wasn't changed is checked as
    // well.
    EXPECT_EQ(waitTask(reread->read(QStringLiteral("device"))), QStringLiteral("kept")) << fault;
    EXPECT_TRUE(problems_.empty()) << fault;
    EXPECT_TRUE(tovrin::platform::atomicLeftovers(path_).isEmpty()) << fault;
  }
}

TEST_F(Credentials, UnopenableFileIsSetAsideAndReported) {
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
  };
  // Each case damages a valid file differently. XOR with 1 changes the last byte whatever its
  // value, which matters because the sealed bytes aren't known beforehand. Index 4 is the byte
  // after the four opening letters.
  const Case cases[] = {
      {"flipped tag bit", [](QByteArray& b) { b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 1); }},
      {"flipped header", [](QByteArray& b) { b[4] = 2; }},
      {"truncated", [](QByteArray& b) { b.chop(17); }},
      {"plain text", [](QByteArray& b) { b = R"({"session":"x"})"; }},
  };
  for (const Case& c : cases) {
    problems_.clear();
    QDir(QFileInfo(path_).path()).removeRecursively();
    waitTask(makeStore()->write(QStringLiteral("session"), kSecret));
    QByteArray bytes = contentOf(path_);
    c.damage(bytes);
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closed by hand so that the bytes are on disk before the store opens the same path.
    file.close();

    auto store = makeStore();
    // The damage shows up as a missing entry, not as an exception; the report is the sign that
    // something was lost.
    EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), std::nullopt) << c.name;
    ASSERT_EQ(problems_.size(), 1u) << c.name;
    EXPECT_EQ(contentOf(problems_[0].setAsidePath), bytes) << c.name;
    // A report may end up in a log, so it must not carry the stored value.
    EXPECT_FALSE(problems_[0].reason.contains(kSecret));
    EXPECT_FALSE(QFile::exists(path_)) << c.name;
  }
}

TEST_F(Credentials, AnotherUsersKeyCannotOpenTheFile) {
  waitTask(makeStore()->write(QStringLiteral("session"), kSecret));
  // With the old key forgotten, the file is intact but can't be opened. It is treated like a
  // damaged one: set aside and reported, not deleted.
  keys_.forget(QString::fromLatin1(SecureStorageImpl::kKeyPurpose));
  auto store = makeStore();
  EXPECT_TRUE(waitTask(store->readAll()).isEmpty());
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_TRUE(QFile::exists(problems_[0].setAsidePath));
}

TEST_F(Credentials, MissingKeyFailsTheOperationAndALaterOneRetries) {
  waitTask(makeStore()->write(QStringLiteral("session"), kSecret));
  keys_.setFailing(true);
  auto store = makeStore();
  // An unavailable key says nothing about the file, so nothing is set aside. The failure isn't
  // remembered either: the same store reads the value once the key is back.
  EXPECT_EQ(failureOf(store->read(QStringLiteral("session"))), StorageException::Code::KeyUnavailable);
  EXPECT_EQ(failureOf(store->write(QStringLiteral("x"), QStringLiteral("y"))), StorageException::Code::KeyUnavailable);
  keys_.setFailing(false);
  EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), kSecret);
  EXPECT_TRUE(problems_.empty());
}

// A new installation reads its empty store without a key: the key is made, and kept on the disk,
// only when there is a file to open or a first entry to seal.
TEST_F(Credentials, AnEmptyStoreNeedsNoKeyUntilItsFirstWrite) {
  keys_.setFailing(true);
  auto store = makeStore();
  EXPECT_EQ(waitTask(store->read(QStringLiteral("session"))), std::nullopt);
  waitTask(store->deleteAll());
  EXPECT_TRUE(waitTask(store->readAll()).isEmpty());
  EXPECT_EQ(failureOf(store->write(QStringLiteral("session"), kSecret)), StorageException::Code::KeyUnavailable);
  // The failed first write must not leave a file behind, or the next start would find one it can't
  // open.
  EXPECT_FALSE(QFile::exists(path_));
  keys_.setFailing(false);
  waitTask(store->write(QStringLiteral("session"), kSecret));
  EXPECT_EQ(waitTask(makeStore()->read(QStringLiteral("session"))), kSecret);
}

}  // namespace

namespace {

// The shared fake must behave like the real store where its users can tell.
TEST(FakeSecureStorage, FailsAndHoldsOnRequest) {
  using Fake = tovrin::testsupport::FakeSecureStorage;
  Fake store;
  waitTask(store.write(QStringLiteral("a"), QStringLiteral("1")));
  EXPECT_EQ(waitTask(store.read(QStringLiteral("a"))), QStringLiteral("1"));
  store.failOn(Fake::Op::DeleteAll);
  // The requested failure must come before any effect, so the entry is still there afterwards.
  EXPECT_EQ(failureOf(store.deleteAll()), StorageException::Code::WriteFailed);
  EXPECT_TRUE(waitTask(store.containsKey(QStringLiteral("a"))));

  store.clearFailures();
  store.hold();
  bool done = false;
  // The store and the flag are parameters, not captures. The lambda object is gone after this
  // statement while the coroutine is still suspended, so captures would dangle; parameters live in
  // the coroutine's own frame.
  auto pending = [](Fake& s, bool& flag) -> QCoro::Task<void> {
    co_await s.deleteAll();
    flag = true;
  }(store, done);
  // Gives the event loop a turn, in which an operation that wasn't held could have finished.
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
  store.release();
  waitTask(std::move(pending));
  EXPECT_TRUE(done);
  EXPECT_TRUE(store.entries.isEmpty());
  // Both calls count: the one that failed on request and the one that was held.
  EXPECT_EQ(store.calls(Fake::Op::DeleteAll), 2);
}

}  // namespace
