/*
 * Works out who and what a Linux machine is: an application-specific id, a display name and
 * version numbers. LinuxDeviceInfo does the reading, with a size cap on each file, and hands raw
 * bytes or text to free functions that touch no disk. A source that can't be opened or gives an
 * empty result makes way for the next one, and an empty id means that no path supplied one.
 */
#include "platform/device_info.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tovrin::platform {

namespace {

// Keys the machine identifier to this application; changing it changes every device uid
// derived from it, so it stays as it is.
constexpr char kMachineIdKey[] = "tovrin-dedezez-device-uid-v1";
constexpr qint64 kMachineIdMaxBytes = 256;
constexpr qint64 kMachineInfoMaxBytes = 4096;

}  // namespace

QString applicationMachineId(const QByteArray& rawMachineId) {
  // Trimming keeps "abc" and "abc\n" on the same id, and a blank file gives no id instead of a
  // digest of nothing.
  const QByteArray id = rawMachineId.trimmed();
  if (id.isEmpty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), kMachineIdKey, static_cast<int>(sizeof(kMachineIdKey) - 1),
           reinterpret_cast<const unsigned char*>(id.constData()), static_cast<size_t>(id.size()), digest,
           &length) == nullptr) {
    return {};
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

OsVersionNumbers parseOsVersionNumbers(const QString& text) {
  // Only leading numbers count: "6.8.0-45-generic" gives 6, 8 and 0. In "6.8" the third group is
  // unmatched, so its empty capture turns into 0.
  static const QRegularExpression leading(QStringLiteral("\\A([0-9]+)(?:\\.([0-9]+))?(?:\\.([0-9]+))?"));
  OsVersionNumbers numbers;
  const auto match = leading.match(text);
  if (!match.hasMatch()) return numbers;
  numbers.major = match.captured(1).toInt();
  numbers.minor = match.captured(2).toInt();
  numbers.build = match.captured(3).toInt();
  return numbers;
}

LinuxDeviceInfo::LinuxDeviceInfo()
    : LinuxDeviceInfo(QStringList{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")}) {}

LinuxDeviceInfo::LinuxDeviceInfo(QStringList machineIdPaths, QString machineInfoPath)
    : machineIdPaths_(std::move(machineIdPaths)), machineInfoPath_(std::move(machineInfoPath)) {}

QString prettyHostName(const QByteArray& machineInfo) {
  for (const QByteArray& raw : machineInfo.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (!line.startsWith("PRETTY_HOSTNAME=")) continue;
    QByteArray value = line.mid(static_cast<qsizetype>(sizeof("PRETTY_HOSTNAME=") - 1)).trimmed();
    // The size check keeps a lone quote, which is its own first and last character, from being
    // stripped as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    // The first assignment decides, even an empty one; deviceName() then falls back to the host
    // name.
    return QString::fromUtf8(value).trimmed();
  }
  return {};
}

QString LinuxDeviceInfo::machineId() const {
  for (const QString& path : machineIdPaths_) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString id = applicationMachineId(file.read(kMachineIdMaxBytes));
    if (!id.isEmpty()) return id;
  }
  return {};
}

QString LinuxDeviceInfo::productName() const { return QSysInfo::prettyProductName(); }

QString LinuxDeviceInfo::deviceName() const {
  QFile file(machineInfoPath_);
  if (file.open(QIODevice::ReadOnly)) {
    const QString pretty = prettyHostName(file.read(kMachineInfoMaxBytes));
    if (!pretty.isEmpty()) return pretty;
  }
  return QSysInfo::machineHostName().trimmed();
}

OsVersionNumbers LinuxDeviceInfo::osVersion() const { return parseOsVersionNumbers(QSysInfo::kernelVersion()); }

}  // namespace tovrin::platform
