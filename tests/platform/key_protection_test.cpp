/*
 * Runs the Linux key store in a throwaway folder and inspects what it leaves on disk: key bytes,
 * file names and permission bits. The tests prepare or examine the same key file that keyFor uses,
 * which is how persistence, damage and loose modes are covered. The fake store is checked last for
 * keeping keys per purpose and failing on request.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "platform/fake_key_protection.h"
#include "platform/files.h"
#include "platform/key_protection.h"

namespace {

using tovrin::platform::KeyProtectionError;
using tovrin::platform::LinuxKeyProtection;

mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  // The mask 07777 drops the file type bits, so the result compares directly with values such as
  // 0600.
  return info.st_mode & 07777;
}

class LinuxKeys : public ::testing::Test {
 protected:
  QTemporaryDir root_;
  QString keyDir_ = root_.filePath(QStringLiteral("user/keys"));
  QString keyFile_ = keyDir_ + QStringLiteral("/credentials.key");
};

TEST_F(LinuxKeys, MakesAUserOnlyKeyOnceAndKeepsIt) {
  // With an empty umask, the modes checked below come from the key store itself and not from the
  // caller's mask. The mask is process-wide, so it is restored straight after the key is made.
  const mode_t old = ::umask(0);
  LinuxKeyProtection first(keyDir_);
  const QByteArray key = first.keyFor(QStringLiteral("credentials"));
  ::umask(old);
  EXPECT_EQ(key.size(), 32);
  EXPECT_EQ(modeOf(keyDir_), 0700u);
  EXPECT_EQ(modeOf(keyFile_), 0600u);
  EXPECT_EQ(QDir(keyDir_).entryList(QDir::Files), QStringList{QStringLiteral("credentials.key")});

  // A fresh instance has made no key of its own, so equality shows the key came from the file.
  LinuxKeyProtection second(keyDir_);
  EXPECT_EQ(second.keyFor(QStringLiteral("credentials")), key);
  EXPECT_NE(second.keyFor(QStringLiteral("other")), key);
}

TEST_F(LinuxKeys, RefusesPurposesThatAreNotPlainNames) {
  LinuxKeyProtection keys(keyDir_);
  for (const char* purpose : {"", "../escape", "a/b", ".hidden", "sp ace"}) {
    EXPECT_THROW(keys.keyFor(QString::fromUtf8(purpose)), KeyProtectionError) << purpose;
  }
  EXPECT_FALSE(QDir(keyDir_).exists());
}

TEST_F(LinuxKeys, SetsADamagedKeyFileAsideAndReportsIt) {
  ASSERT_TRUE(tovrin::platform::makePrivateDirs(keyDir_));
  // At 31 bytes the file is one short of a 32-byte key, which makes it count as damaged.
  ASSERT_TRUE(tovrin::platform::AtomicFileWriter().write(keyFile_, QByteArray(31, 'k')));
  QStringList reports;
  LinuxKeyProtection keys(keyDir_, [&](const QString& message) { reports << message; });
  const QByteArray key = keys.keyFor(QStringLiteral("credentials"));
  EXPECT_EQ(key.size(), 32);
  EXPECT_NE(key, QByteArray(32, 'k'));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_FALSE(reports[0].contains(QString::fromLatin1(key.toHex())));
  EXPECT_EQ(QDir(keyDir_).entryList({QStringLiteral("credentials.key.corrupt-*")}).size(), 1);
}

TEST_F(LinuxKeys, ClosesLooseFolderAndFileModes) {
  ASSERT_TRUE(tovrin::platform::makePrivateDirs(keyDir_));
  const QByteArray stored(32, 's');
  ASSERT_TRUE(tovrin::platform::AtomicFileWriter().write(keyFile_, stored, 0644));
  ASSERT_EQ(::chmod(QFile::encodeName(keyDir_).constData(), 0755), 0);
  LinuxKeyProtection keys(keyDir_);
  // A well-formed key survives the repair: only the modes change, 0755 to 0700 and 0644 to 0600.
  EXPECT_EQ(keys.keyFor(QStringLiteral("credentials")), stored);
  EXPECT_EQ(modeOf(keyDir_), 0700u);
  EXPECT_EQ(modeOf(keyFile_), 0600u);
}

TEST(FakeKeys, KeepsKeysPerPurposeAndCanFail) {
  tovrin::platform::FakeKeyProtection keys;
  const QByteArray key = keys.keyFor(QStringLiteral("a"));
  EXPECT_EQ(keys.keyFor(QStringLiteral("a")), key);
  keys.forget(QStringLiteral("a"));
  EXPECT_NE(keys.keyFor(QStringLiteral("a")), key);
  keys.setFailing(true);
  EXPECT_THROW(keys.keyFor(QStringLiteral("a")), KeyProtectionError);
}

}  // namespace
