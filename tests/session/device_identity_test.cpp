// Which uid a device signs in with, and that it stays the same for the installation.
#include "data/services/device_identity_service.h"

#include "common/crypto/random.h"
#include "data/repository/token_storage.h"
#include "platform/device_info.h"
#include "platform/fake_device_info.h"

#include "session_fixtures.h"
#include "support/shell_recording_log_sink.h"
#include "support/wait_task.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace tovrin;
using tovrin::testsupport::waitTask;

namespace {

// Builds the identity service over a fake device and temporary storage. The members depend on one
// another in the order they are declared: the storage takes the preferences and the secure store,
// and the service takes the storage, the device and the random source, so a reordering would hand
// out objects not yet constructed.
class DeviceIdentityTest : public ::testing::Test {
 protected:
  // The source the last resolve logged.
  std::string loggedSource() {
    // The scan stops at the first matching message, so a test reads the source before it resolves
    // a second time. The generated case has a message of its own without a source field, which is
    // why its name is given here.
    for (const auto& m : logs.messages()) {
      if (m["message"] == "Windows device identity resolved") return m["context"]["source"];
      if (m["message"] == "Windows native device id missing; generated local device identity") return "generated";
    }
    return "";
  }

  RecordingLogScope logs;
  tovrin::sessiontest::TempPreferences prefs;
  tovrin::testsupport::FakeSecureStorage secure;
  TokenStorage storage{*prefs.store, secure};
  platform::FakeDeviceInfo device;
  crypto::SecureRandom random;
  DeviceIdentityService service{device, storage, random, [] { return QStringLiteral("2.4.0"); }};
};

TEST_F(DeviceIdentityTest, MachineIdentifierIsUsedAndStoredOnFirstRun) {
  // The padding must be gone both from the identity and from the stored uid, since a later run
  // compares and sends what was stored.
  device.machineIdValue = QStringLiteral(" machine-1 ");
  // The three numbers are joined with dots, giving 10.0.22631 as the version below.
  device.versionValue = {10, 0, 22631};
  const DeviceIdentity identity = waitTask(service.resolve());
  EXPECT_EQ(identity, (DeviceIdentity{QStringLiteral("machine-1"), QStringLiteral("windows"), QStringLiteral("Test OS 1"),
                                      QStringLiteral("10.0.22631"), QStringLiteral("2.4.0"), QStringLiteral("desktop")}));
  EXPECT_EQ(prefs.store->getString(TokenStorage::kDeviceUidKey), "machine-1");
  EXPECT_EQ(loggedSource(), "native_device_id");

  // A machine identifier that changes later does not change the device.
  device.machineIdValue = QStringLiteral("machine-2");
  // The uid stored by the first resolve is now found before the machine is asked, so the new
  // identifier is not used.
  EXPECT_EQ(waitTask(service.resolve()).uid, "machine-1");
}

TEST_F(DeviceIdentityTest, MachineWithoutIdentifierGetsARandomUidStoredAtOnce) {
  const QString uid = waitTask(service.resolve()).uid;
  // The anchors cover the whole string: the prefix and exactly 32 lower-case hex digits, with
  // nothing before or after.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Awindows-local-[0-9a-f]{32}\\z")).match(uid).hasMatch()) << uid.toStdString();
  EXPECT_EQ(prefs.store->getString(TokenStorage::kDeviceUidKey), uid);
  EXPECT_EQ(loggedSource(), "generated");
  // The second resolve must read the stored uid back; generating again would turn the same
  // installation into a new device.
  EXPECT_EQ(waitTask(service.resolve()).uid, uid);
}

TEST_F(DeviceIdentityTest, StoredUidWinsTrimmedWithoutRewriting) {
  prefs.store->setString(TokenStorage::kDeviceUidKey, QStringLiteral("  stored-uid "));
  // A usable machine identifier is on offer, so the test shows that the stored uid takes
  // precedence and not merely that it fills a gap.
  device.machineIdValue = QStringLiteral("machine-1");
  EXPECT_EQ(waitTask(service.resolve()).uid, "stored-uid");
  // Trimming happens on reading only; the stored text keeps its spaces.
  EXPECT_EQ(prefs.store->getString(TokenStorage::kDeviceUidKey), "  stored-uid ");
  EXPECT_EQ(loggedSource(), "stored");
}

// Two computers with the same system read apart by the name their users gave them.
TEST_F(DeviceIdentityTest, ModelLeadsWithTheComputersName) {
  device.machineIdValue = QStringLiteral("machine-1");
  device.deviceNameValue = QStringLiteral("Kitchen PC");
  EXPECT_EQ(waitTask(service.resolve()).model, QStringLiteral("Kitchen PC (Test OS 1)"));

  struct Case {
    QString product;
    QString name;
    QString model;
  };
  // The system name goes in brackets only when both parts exist; a name of nothing but white space
  // counts as missing. In the fifth row the line break becomes a space and the invisible direction
  // mark disappears. In the last row the emoji takes two UTF-16 units, positions 40 and 41 after
  // 39 letters, and the cut drops the pair whole and leaves the 39 letters.
  for (const Case& c : std::vector<Case>{
           {QStringLiteral("Windows 11 Pro"), QString(), QStringLiteral("Windows 11 Pro")},
           {QStringLiteral("Windows 11 Pro"), QStringLiteral("  \t "), QStringLiteral("Windows 11 Pro")},
           {QStringLiteral("Windows 11 Pro"), QStringLiteral("DESKTOP-7Q1"), QStringLiteral("DESKTOP-7Q1 (Windows 11 Pro)")},
           {QString(), QStringLiteral("laptop"), QStringLiteral("laptop")},
           // One line, whatever the name holds.
           {QStringLiteral("Debian"), QStringLiteral("Ann's\nlaptop\u200E"), QStringLiteral("Ann's laptop (Debian)")},
           // Long names are cut, never inside a character.
           {QStringLiteral("Debian"), QString(39, u'a') + QStringLiteral("😀b"), QString(39, u'a') + QStringLiteral(" (Debian)")},
       }) {
    EXPECT_EQ(deviceModel(c.product, c.name), c.model) << c.name.toStdString();
  }
}

TEST(LinuxDeviceInfo, DeviceNameIsThePrettyHostNameTheUserSet) {
  struct Case {
    QByteArray machineInfo;
    QString name;
  };
  // The value may stand in double quotes, single quotes or none, and on any line of the text. Text
  // without the key, or no text, gives an empty name.
  for (const Case& c : std::vector<Case>{{"PRETTY_HOSTNAME=\"Ann's laptop\"\nCHASSIS=laptop\n", QStringLiteral("Ann's laptop")},
                                         {"CHASSIS=desktop\nPRETTY_HOSTNAME='Office'\n", QStringLiteral("Office")},
                                         {"PRETTY_HOSTNAME=plain\n", QStringLiteral("plain")},
                                         {"CHASSIS=desktop\n", QString()},
                                         {"", QString()}}) {
    EXPECT_EQ(platform::prettyHostName(c.machineInfo), c.name) << c.machineInfo.toStdString();
  }
  // Without a pretty name the host name stands in.
  tovrin::sessiontest::TempPreferences dir;
  // The path names a file that was never created, so there is no pretty name to read.
  const platform::LinuxDeviceInfo info({}, dir.dir.filePath(QStringLiteral("no-machine-info")));
  EXPECT_EQ(info.deviceName(), QSysInfo::machineHostName().trimmed());
}

TEST(LinuxDeviceInfo, MachineIdIsKeyedToTheApplicationNotTheRawValue) {
  tovrin::sessiontest::TempPreferences dir;
  const QString path = dir.dir.filePath(QStringLiteral("machine-id"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The line break belongs to the file and not to the identifier: the comparison below derives the
  // same result from the text without it.
  file.write("0123456789abcdef0123456789abcdef\n");
  file.close();

  // The paths are tried in order, so the absent first file must not stop the second from being
  // read.
  platform::LinuxDeviceInfo info({dir.dir.filePath(QStringLiteral("missing")), path});
  const QString id = info.machineId();
  EXPECT_EQ(id.size(), 64);
  // The raw identifier is this 16-character piece twice over, so finding the piece would mean that
  // part of the raw value had leaked into the result.
  EXPECT_FALSE(id.contains(QStringLiteral("0123456789abcdef")));
  EXPECT_EQ(id, platform::applicationMachineId("0123456789abcdef0123456789abcdef"));
  // The two inputs differ in their last character alone, which must be enough to give another
  // identifier.
  EXPECT_NE(id, platform::applicationMachineId("0123456789abcdef0123456789abcdee"));
  EXPECT_EQ(platform::LinuxDeviceInfo({dir.dir.filePath(QStringLiteral("missing"))}).machineId(), QString());

  // The numbers are read from the front and the rest is dropped, so 6.1.0-18-amd64 gives 6, 1, 0.
  // Parts that are absent count as zero, as with 5.
  EXPECT_EQ(platform::parseOsVersionNumbers(QStringLiteral("6.1.0-18-amd64")), (platform::OsVersionNumbers{6, 1, 0}));
  EXPECT_EQ(platform::parseOsVersionNumbers(QStringLiteral("5")), (platform::OsVersionNumbers{5, 0, 0}));
}

}  // namespace
