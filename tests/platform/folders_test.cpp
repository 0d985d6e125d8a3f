/*
 * Resolves the Linux folders from table-driven fake variables, then compares results from the real
 * environment with Qt's own answers. LinuxFolders is built on an environment object, so the table
 * cases need no change to the process environment. The fake folder set and the real variable
 * reader get a test each.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/environment.h"
#include "platform/fake_environment.h"
#include "platform/fake_folders.h"
#include "platform/folders.h"

namespace {

using tovrin::platform::FakeEnvironment;
using tovrin::platform::LinuxFolders;

const QString kSuffix = QStringLiteral("/Tovrin Rivu/Tovrin Dedezez");

struct FolderCase {
  const char* name;
  // A variable left out of this list is unset, while one listed with "" is set but empty. The
  // LOCALAPPDATA rows cover both, and both fall back to /home/u/.local/share.
  std::vector<std::pair<const char*, const char*>> variables;
  const char* appSupport;
  const char* localAppData;
  const char* temp;
};

TEST(LinuxFolders, FollowsTheEnvironment) {
  const std::vector<FolderCase> cases = {
      {"home only", {{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.local/share", "/tmp"},
      {"xdg data home", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/x/"}}, "/data/x", "/data/x", "/tmp"},
      {"relative xdg ignored", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/x"}}, "/home/u/.local/share",
       "/home/u/.local/share", "/tmp"},
      {"local app data", {{"HOME", "/home/u"}, {"LOCALAPPDATA", "/la"}}, "/home/u/.local/share", "/la", "/tmp"},
      {"empty local app data", {{"HOME", "/home/u"}, {"LOCALAPPDATA", ""}}, "/home/u/.local/share",
       "/home/u/.local/share", "/tmp"},
      {"tmpdir", {{"HOME", "/home/u"}, {"TMPDIR", "/var/tmp/"}}, "/home/u/.local/share",
       "/home/u/.local/share", "/var/tmp"},
  };
  for (const FolderCase& c : cases) {
    FakeEnvironment environment;
    for (const auto& [name, value] : c.variables) {
      environment.set(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    const LinuxFolders folders(environment);
    // An absolute XDG_DATA_HOME wins over HOME, and a trailing slash is dropped: /data/x/ gives
    // /data/x plus kSuffix.
    EXPECT_EQ(folders.appSupportDir(), QString::fromUtf8(c.appSupport) + kSuffix) << c.name;
    EXPECT_EQ(folders.localAppDataDir(), QString::fromUtf8(c.localAppData)) << c.name;
    EXPECT_EQ(folders.tempDir(), QString::fromUtf8(c.temp)) << c.name;
  }
}

TEST(LinuxFolders, MatchesQtAppDataLocationWithOurNames) {
  // These names are global to the process, so they are saved here and put back before the check;
  // otherwise later tests would see ours.
  const QString oldOrganization = QCoreApplication::organizationName();
  const QString oldApplication = QCoreApplication::applicationName();
  QCoreApplication::setOrganizationName(QString::fromLatin1(tovrin::platform::kOrganizationName));
  QCoreApplication::setApplicationName(QString::fromLatin1(tovrin::platform::kApplicationName));
  // Qt builds this path from the names in force at the time of the call, so it must be read before
  // they are restored.
  const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QCoreApplication::setOrganizationName(oldOrganization);
  QCoreApplication::setApplicationName(oldApplication);

  tovrin::platform::LinuxEnvironment environment;
  EXPECT_EQ(LinuxFolders(environment).appSupportDir(), expected);
}

TEST(LinuxFolders, ProgramDirIsTheRunningExecutablesFolder) {
  tovrin::platform::LinuxEnvironment environment;
  EXPECT_EQ(LinuxFolders(environment).programDir(),
            QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
}

TEST(FakeFolders, RootsEverythingInOneTemporaryFolder) {
  QString root;
  {
    tovrin::platform::FakeFolders folders;
    // Copied out so the folder can still be looked up after the fakes are destroyed at the end of
    // the scope.
    root = folders.root();
    for (const QString& dir : {folders.appSupportDir(), folders.localAppDataDir(), folders.tempDir(),
                               folders.programDir()}) {
      EXPECT_TRUE(dir.startsWith(root + u'/')) << dir.toStdString();
    }
    EXPECT_TRUE(folders.appSupportDir().endsWith(kSuffix));
    // The application support path is only named, not created, whereas the temp folder already
    // exists.
    EXPECT_FALSE(QDir(folders.appSupportDir()).exists());
    EXPECT_TRUE(QDir(folders.tempDir()).exists());
  }
  EXPECT_FALSE(QDir(root).exists());
}

TEST(LinuxEnvironment, TellsUnsetFromEmpty) {
  qputenv("TOVRIN_TEST_EMPTY", "");
  qunsetenv("TOVRIN_TEST_UNSET");
  tovrin::platform::LinuxEnvironment environment;
  // Set but empty yields an optional that holds an empty string; an unset variable yields nullopt.
  EXPECT_EQ(environment.value(QStringLiteral("TOVRIN_TEST_EMPTY")), QString());
  EXPECT_EQ(environment.value(QStringLiteral("TOVRIN_TEST_UNSET")), std::nullopt);
  qunsetenv("TOVRIN_TEST_EMPTY");
}

}  // namespace
