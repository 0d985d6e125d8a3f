#pragma once

#include "common/async/lifetime_scope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace tovrin::platform {
class DeviceInfo;
}

namespace tovrin {

class TokenStorage;
namespace crypto {
class RandomSource;
}

// The device block every device-bound sign-in request carries.
struct DeviceIdentity {
  QString uid;
  QString platform = QStringLiteral("windows");
  QString model;
  QString osVersion;
  QString appVersion;
  QString formFactor = QStringLiteral("desktop");
  bool operator==(const DeviceIdentity&) const = default;
};

// The model a device reports: the system's product name, led by the name the user gave the
// computer when it has one ("Kitchen PC (Windows 11 Pro)"), so that two computers with the same
// system read apart in the account's device list. The name is one line of at most
// kDeviceNameMaxLength characters.
QString deviceModel(const QString& productName, const QString& deviceName);
inline constexpr qsizetype kDeviceNameMaxLength = 40;

class DeviceIdentityUnavailableException : public std::runtime_error {
 public:
  explicit DeviceIdentityUnavailableException(const std::string& message = "Device UID unavailable on Windows")
      : std::runtime_error(message) {}
};

// Whether the last session bootstrap failed for want of a device identity; the home screen
// refuses to connect while it is set. One per process, owned by the composition root.
class DeviceIdentityAvailability {
 public:
  bool unavailable() const { return unavailable_; }
  void setUnavailable(bool unavailable) { unavailable_ = unavailable; }

 private:
  bool unavailable_ = false;
};

// Describes this computer for sign-in. The uid is stable for the installation: the stored
// one wins, else the machine identifier, else a random "windows-local-" uid; whichever is
// chosen is stored at once. Nothing is cached between calls.
class DeviceIdentityService {
 public:
  static constexpr char kGeneratedPrefix[] = "windows-local-";
  static constexpr int kGeneratedRandomBytes = 16;

  using AppVersionReader = std::function<QString()>;

  // All references must outlive the service. Empty `appVersion`: the application's version.
  DeviceIdentityService(platform::DeviceInfo& device, TokenStorage& storage, crypto::RandomSource& random,
                        AppVersionReader appVersion = {});
  virtual ~DeviceIdentityService() = default;

  // Throws DeviceIdentityUnavailableException when no uid can be had; store and platform
  // failures pass through.
  virtual QCoro::Task<DeviceIdentity> resolve() { return resolveStored(); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<DeviceIdentity> resolveStored();
  QString generateUid() const;

  platform::DeviceInfo& device_;
  TokenStorage& storage_;
  crypto::RandomSource& random_;
  AppVersionReader appVersion_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
