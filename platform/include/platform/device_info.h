#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovrin::platform {

// The running system's version as three numbers (major, minor, build).
struct OsVersionNumbers {
  int major = 0;
  int minor = 0;
  int build = 0;
  bool operator==(const OsVersionNumbers&) const = default;
};

// Facts about this computer that sign-in requests describe it by.
class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  // A stable identifier of this machine for this application, or an empty text when the
  // system has none. Never the system's raw identifier.
  virtual QString machineId() const = 0;
  // The operating system's product name, e.g. "Debian GNU/Linux 12 (bookworm)".
  virtual QString productName() const = 0;
  // The name the user gave this computer (its computer or host name), or an empty text: what
  // tells two computers with the same system apart in the account's device list.
  virtual QString deviceName() const = 0;
  virtual OsVersionNumbers osVersion() const = 0;
};

// Reads /etc/machine-id (else /var/lib/dbus/machine-id) and gives its HMAC-SHA256 under a key
// of this application, so that the value cannot be joined with other programs' records of
// the machine. Product name and version come from the running system; the device name is the
// pretty host name the user set (/etc/machine-info), else the host name.
class LinuxDeviceInfo final : public DeviceInfo {
 public:
  LinuxDeviceInfo();
  // Tests point the reader at their own files.
  explicit LinuxDeviceInfo(QStringList machineIdPaths,
                           QString machineInfoPath = QStringLiteral("/etc/machine-info"));

  QString machineId() const override;
  QString productName() const override;
  QString deviceName() const override;
  OsVersionNumbers osVersion() const override;

 private:
  QStringList machineIdPaths_;
  QString machineInfoPath_;
};

// PRETTY_HOSTNAME of a machine-info text (shell-style KEY=value lines, the value optionally
// quoted), or an empty text.
QString prettyHostName(const QByteArray& machineInfo);

// The application-specific form of a raw machine identifier: 64 lower-case hex digits, or
// an empty text for a blank identifier.
QString applicationMachineId(const QByteArray& rawMachineId);

// "6.1.0-18-amd64" gives 6, 1, 0; missing parts are 0.
OsVersionNumbers parseOsVersionNumbers(const QString& text);

}  // namespace tovrin::platform
