#pragma once

#include <QString>
#include <optional>

namespace tovrin::platform {
class KeyProtection;
}

namespace tovrin {

// Per-user protection of short secrets kept in other stores (a server password in the
// database): AES-256-GCM under the key protection's "data-protection" key. The protected
// form is "tvp1:" followed by standard base64 of nonce, cipher text and tag, so a value
// written in clear by an older store can be told apart.
class TextProtector {
 public:
  static constexpr char kKeyPurpose[] = "data-protection";
  static constexpr char kPrefix[] = "tvp1:";

  // `keys` must outlive the protector.
  explicit TextProtector(platform::KeyProtection& keys);

  // Throws StorageException(KeyUnavailable) when there is no key.
  QString protect(const QString& clear) const;
  // The clear text. A value without the prefix is returned unchanged (it was stored in
  // clear); a protected value that cannot be opened (damaged, or another user's key)
  // gives nothing. Throws StorageException(KeyUnavailable) when there is no key.
  std::optional<QString> unprotect(const QString& stored) const;

  static bool isProtected(const QString& stored);

 private:
  QByteArray key() const;

  platform::KeyProtection& keys_;
};

}  // namespace tovrin
