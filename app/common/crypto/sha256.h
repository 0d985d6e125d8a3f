#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tovrin::crypto {

inline constexpr qsizetype kSha256Size = 32;

// The 32-byte SHA-256 digest of `data`.
QByteArray sha256(QByteArrayView data);

// The digest as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView data);

}  // namespace tovrin::crypto
