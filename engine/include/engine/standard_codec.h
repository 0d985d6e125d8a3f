#pragma once

#include "engine/encodable_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tovrin::engine {

// A message that cannot be encoded or decoded. Decoding never reads past the input.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the wire form with bounds checks on every access.
class ByteReader {
 public:
  explicit ByteReader(const QByteArray& bytes);

  std::uint8_t readByte();
  void readBytes(void* out, std::size_t count);
  // The next `count` bytes, valid while the input lives.
  QByteArrayView readView(std::size_t count);
  // A size as the codec writes it. Refused when that many elements of at least `elementBytes`
  // each cannot fit in what is left, so a hostile size never makes the decoder allocate.
  std::size_t readSize(std::size_t elementBytes);
  void readAlignment(std::size_t alignment);
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }

 private:
  friend class StandardMessageCodec;
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(QByteArray& out) : out_(out) {}

  void writeByte(std::uint8_t byte) { out_.append(static_cast<char>(byte)); }
  void writeBytes(const void* data, std::size_t count);
  void writeSize(std::size_t size);
  void writeAlignment(std::size_t alignment);
  std::size_t position() const { return static_cast<std::size_t>(out_.size()); }

 private:
  QByteArray& out_;
};

// The standard message codec. Subclasses add custom types (type byte >= 128) by overriding
// writeValue for the values they own and readValueOfType for their type bytes, and call the
// base for everything else; nested values go through the same virtual hooks.
class StandardMessageCodec {
 public:
  // Deeper input is refused instead of recursing on.
  static constexpr int kMaxDepth = 64;

  enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
    kFirstCustomType = 128,
  };

  StandardMessageCodec() = default;
  virtual ~StandardMessageCodec();

  static const StandardMessageCodec& instance();

  QByteArray encodeMessage(const EncodableValue& value) const;
  // An empty message decodes to null. Throws CodecError on malformed or trailing bytes.
  EncodableValue decodeMessage(const QByteArray& bytes) const;

  // Writes one value with its type byte. The base throws CodecError for a custom value.
  virtual void writeValue(ByteWriter& writer, const EncodableValue& value) const;
  // Reads one value (type byte and payload). Subclasses call it for nested values so the
  // depth limit holds for them too.
  EncodableValue readValue(ByteReader& reader) const;

 protected:
  // Reads the payload of a value whose type byte was already read.
  virtual EncodableValue readValueOfType(std::uint8_t type, ByteReader& reader) const;
};

struct MethodCall {
  QString method;
  EncodableValue arguments;
};

struct MethodError {
  QString code;
  std::optional<QString> message;
  EncodableValue details;

  friend bool operator==(const MethodError&, const MethodError&) = default;
};

// What came back for a method call.
class MethodResponse {
 public:
  enum class Kind { success, error, notImplemented };

  static MethodResponse success(EncodableValue value);
  static MethodResponse failure(MethodError error);
  static MethodResponse notImplemented();

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::success; }
  const EncodableValue& value() const { return value_; }
  const MethodError& error() const { return error_; }

 private:
  Kind kind_ = Kind::notImplemented;
  EncodableValue value_;
  MethodError error_;
};

// Method calls are the method name followed by the arguments; replies are envelopes:
// 0 then the result, or 1 then code, message and details. An empty reply is "not implemented".
class StandardMethodCodec {
 public:
  explicit StandardMethodCodec(const StandardMessageCodec& codec = StandardMessageCodec::instance());

  static const StandardMethodCodec& instance();

  const StandardMessageCodec& messageCodec() const { return codec_; }

  QByteArray encodeMethodCall(const MethodCall& call) const;
  MethodCall decodeMethodCall(const QByteArray& bytes) const;
  QByteArray encodeSuccessEnvelope(const EncodableValue& result = {}) const;
  QByteArray encodeErrorEnvelope(const MethodError& error) const;
  MethodResponse decodeEnvelope(const QByteArray& bytes) const;

 private:
  const StandardMessageCodec& codec_;
};

}  // namespace tovrin::engine
