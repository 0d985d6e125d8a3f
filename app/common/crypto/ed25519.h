#pragma once

#include <QByteArrayView>

namespace tovrin::crypto {

inline constexpr qsizetype kEd25519PublicKeySize = 32;
inline constexpr qsizetype kEd25519SignatureSize = 64;

// True only when `signature` is a valid Ed25519 signature of `message` under the raw
// 32-byte `publicKey`. Wrong sizes and malformed keys give false.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

}  // namespace tovrin::crypto
