#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace tovrin::platform {
class KeyProtection;
}

namespace tovrin::db {

// Protects `servers.password` at rest. Every writer and reader of that column goes through it.
// Safe to call from the SQL worker thread.
class ServerPasswordProtector {
 public:
  virtual ~ServerPasswordProtector() = default;
  // The stored form of a clear password. Throws when it cannot be protected: a password is
  // never written in clear.
  virtual QString protect(const QString& clear) const = 0;
  // The clear password. A value an older store wrote in clear comes back unchanged; a protected
  // value that cannot be opened (another user's key, damaged text) comes back empty, with a
  // warning, so one bad row never fails a whole server list.
  virtual QString unprotect(const QString& stored) const = 0;
};

// AES-256-GCM under a per-user key of its own (not the credential store's, so clearing that
// store leaves server passwords readable). Stored form: kProtectedPrefix + Base64(nonce|cipher|tag).
class AesGcmServerPasswordProtector final : public ServerPasswordProtector {
 public:
  static constexpr char kProtectedPrefix[] = "protected:v1:";
  // The key-protection purpose this protector asks for.
  static constexpr char kKeyPurpose[] = "server_passwords";

  // `loadKey` gives the 32-byte key (e.g. from the platform's key protection); it is asked once,
  // on first use, and may throw.
  explicit AesGcmServerPasswordProtector(std::function<QByteArray()> loadKey);
  // The key of kKeyPurpose from the platform's key protection; `keys` must outlive this.
  explicit AesGcmServerPasswordProtector(platform::KeyProtection& keys);

  QString protect(const QString& clear) const override;
  QString unprotect(const QString& stored) const override;

 private:
  QByteArray key() const;

  std::function<QByteArray()> loadKey_;
  mutable std::mutex mutex_;
  mutable std::optional<QByteArray> key_;
};

}  // namespace tovrin::db
