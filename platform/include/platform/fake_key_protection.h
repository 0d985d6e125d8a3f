#pragma once

#include <QHash>

#include "platform/key_protection.h"

namespace tovrin::platform {

// Keys held in memory only; can be told to fail.
class FakeKeyProtection final : public KeyProtection {
 public:
  QByteArray keyFor(const QString& purpose) override;
  void setFailing(bool failing) { failing_ = failing; }
  // Replaces the key of `purpose`, as if the user's key store had been reset.
  void forget(const QString& purpose) { keys_.remove(purpose); }

 private:
  QHash<QString, QByteArray> keys_;
  bool failing_ = false;
};

}  // namespace tovrin::platform
