#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace tovrin::platform {

inline constexpr qsizetype kProtectionKeySize = 32;

class KeyProtectionError : public std::runtime_error {
 public:
  explicit KeyProtectionError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// Per-user secret keys that only this user can read, one per named purpose (letters,
// digits, "_", "-", "." and not starting with "."). The stores encrypt with them.
class KeyProtection {
 public:
  virtual ~KeyProtection() = default;
  // The 32-byte key for `purpose`, made at random and kept on first use. Throws
  // KeyProtectionError when it can be neither read nor made.
  virtual QByteArray keyFor(const QString& purpose) = 0;
};

// Keys in files "<purpose>.key" of a user-only folder (0700), each file user-only (0600)
// and created whole (temporary file, flushed, then linked into place, so two racing
// starts agree on one key and a crash never leaves half a key). A key file of the wrong
// size is set aside and replaced, and `report` hears of it; keys are never built in.
class LinuxKeyProtection final : public KeyProtection {
 public:
  using Reporter = std::function<void(const QString& message)>;

  explicit LinuxKeyProtection(QString keyDir, Reporter report = {});
  ~LinuxKeyProtection() override;

  QByteArray keyFor(const QString& purpose) override;

 private:
  QByteArray loadOrCreate(const QString& purpose);

  QString keyDir_;
  Reporter report_;
  std::mutex mutex_;
  QHash<QString, QByteArray> cache_;
};

// Whether `purpose` is a name keyFor accepts.
bool isValidKeyPurpose(const QString& purpose);

}  // namespace tovrin::platform
