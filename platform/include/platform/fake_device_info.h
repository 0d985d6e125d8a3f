/*
 * Answers each DeviceInfo query from a public field, so assigning the field changes the next
 * answer.
 */
#pragma once

#include "platform/device_info.h"

namespace tovrin::platform {

// Device facts a test sets.
class FakeDeviceInfo final : public DeviceInfo {
 public:
  // Empty until set, which the interface defines as a system without an identifier.
  QString machineIdValue;
  QString productNameValue = QStringLiteral("Test OS 1");
  QString deviceNameValue;
  OsVersionNumbers versionValue{10, 0, 22631};

  QString machineId() const override { return machineIdValue; }
  QString productName() const override { return productNameValue; }
  QString deviceName() const override { return deviceNameValue; }
  OsVersionNumbers osVersion() const override { return versionValue; }
};

}  // namespace tovrin::platform
