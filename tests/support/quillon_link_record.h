/*
 * Builds a binary record of tag, length and value entries by chained calls and turns it into a
 * link with unpadded base64url.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tovrin::testsupport {

// Writes records the way another tool would: chosen varint widths, raw value bytes.
class Record {
 public:
  // The top two bits of the first byte hold the width's code, so 300 becomes 41 2C in hex. A wider
  // width than needed is allowed: 5 at width 4 is 80 00 00 05. The width must be 1, 2, 4 or 8 and
  // leave those two bits free.
  Record& varint(std::uint64_t value, int width = 0) {
    if (width == 0) width = value < 64 ? 1 : value < 16384 ? 2 : value < (1u << 30) ? 4 : 8;
    const int prefix = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    for (int i = width - 1; i >= 0; --i) {
      auto byte = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
      if (i == width - 1) byte = static_cast<std::uint8_t>((byte & 0x3F) | (prefix << 6));
      bytes_.append(static_cast<char>(byte));
    }
    return *this;
  }
  Record& entry(std::uint64_t tag, const QByteArray& value) {
    varint(tag);
    // The length counts bytes, not characters.
    varint(static_cast<std::uint64_t>(value.size()));
    bytes_.append(value);
    return *this;
  }
  Record& text(std::uint64_t tag, const char* value) { return entry(tag, QByteArray(value)); }
  Record& raw(const QByteArray& b) {
    bytes_.append(b);
    return *this;
  }
  const QByteArray& bytes() const { return bytes_; }
  QString link(const char* prefix = "zq://") const {
    return QString::fromUtf8(prefix) +
           QString::fromLatin1(bytes_.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  }

 private:
  QByteArray bytes_;
};

}  // namespace tovrin::testsupport
