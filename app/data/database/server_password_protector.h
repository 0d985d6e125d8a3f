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

// What one read of several passwords could not open; warned about once for the whole read.
class PasswordReadReport {
 public:
  ~PasswordReadReport();  // warns, once, when anything was counted
  PasswordReadReport() = default;
  PasswordReadReport(const PasswordReadReport&) = delete;
  PasswordReadReport& operator=(const PasswordReadReport&) = delete;

  void keyUnavailable(const char* error);
  bool isKeyUnavailable() const { return keyUnavailable_ > 0; }
  void undecryptable() { ++undecryptable_; }

 private:
  int keyUnavailable_ = 0;
  int undecryptable_ = 0;
  QString keyError_;
};

// Protects `servers.password` at rest. Every writer and reader of that column goes through it.
// Safe to call from the SQL worker thread.
class ServerPasswordProtector {
 public:
  virtual ~ServerPasswordProtector() = default;
  // The stored form of a clear password. Throws when it cannot be protected: a password is
  // never written in clear.
  virtual QString protect(const QString& clear) const = 0;
  // The clear password. A value an older store wrote in clear comes back unchanged; a protected
  // value that cannot be opened (another user's key, damaged text) comes back empty and is
  // counted in `report`, so one bad row never fails a whole server list. Once the key proved
  // unavailable in a read, the read's later rows do not ask for it again.
  virtual QString unprotect(const QString& stored, PasswordReadReport& report) const = 0;
  // One password on its own, warned about by itself.
  QString unprotect(const QString& stored) const {
    PasswordReadReport report;
    return unprotect(stored, report);
  }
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
  using ServerPasswordProtector::unprotect;
  QString unprotect(const QString& stored, PasswordReadReport& report) const override;

 private:
  QByteArray key() const;

  std::function<QByteArray()> loadKey_;
  mutable std::mutex mutex_;
  mutable std::optional<QByteArray> key_;
};

}  // namespace tovrin::db
