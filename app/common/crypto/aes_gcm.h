#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace tovrin::crypto {

class RandomSource;

inline constexpr qsizetype kAes256KeySize = 32;
inline constexpr qsizetype kGcmNonceSize = 12;
inline constexpr qsizetype kGcmTagSize = 16;

// AES-256-GCM with the sealed form nonce (12 bytes) || cipher text || tag (16 bytes).
// `associatedData` is authenticated but not stored; open must be given the same bytes.

// Encrypts under a fresh random nonce. Throws CryptoError for a key that is not 32 bytes.
QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                      QByteArrayView associatedData = {});
QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                      QByteArrayView associatedData, RandomSource& nonceSource);

// The plain text, or nothing when the input cannot be authenticated: wrong key, changed
// bytes, too short, or a key that is not 32 bytes. Never gives unauthenticated bytes.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView sealed,
                                     QByteArrayView associatedData = {});

}  // namespace tovrin::crypto
