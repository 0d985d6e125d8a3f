/*
 * Turns values into the binary form of the standard message codec and back. Each value is a type
 * byte followed by its payload; texts, lists and maps put a size first, and containers recurse
 * through writeValue and readValue. The method codec builds calls and envelopes by writing several
 * values with one ByteWriter. Writer and reader must take the same steps, padding included,
 * because alignment is counted from the first byte of the whole message. Reading checks bounds
 * before it copies, and malformed input ends in a CodecError.
 */
#include "engine/standard_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace tovrin::engine {
namespace {

// A size byte up to 253 is the size itself; these two values announce a 16-bit or 32-bit size
// after it.
constexpr std::uint8_t kSize16Marker = 254;
constexpr std::uint8_t kSize32Marker = 255;
constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;
constexpr qsizetype kStackStringBytes = 512;
// Most messages are small; one allocation covers them.
constexpr qsizetype kInitialMessageBytes = 128;

// The wire is little-endian; so is every machine we build for.
static_assert(std::endian::native == std::endian::little);

CodecError truncated(std::size_t needed, std::size_t position, std::size_t remaining) {
  return CodecError("Message truncated: need " + std::to_string(needed) + " bytes at offset " +
                    std::to_string(position) + ", " + std::to_string(remaining) + " left");
}

// Copies the value's bytes as they lie in memory, which matches the wire because of the assertion
// above.
template <class T>
void writeScalar(ByteWriter& writer, T value) {
  writer.writeBytes(&value, sizeof(T));
}

template <class T>
T readScalar(ByteReader& reader) {
  T value;
  reader.readBytes(&value, sizeof(T));
  return value;
}

template <class T>
void writeTypedList(ByteWriter& writer, std::uint8_t type, const std::vector<T>& list) {
  writer.writeByte(type);
  writer.writeSize(list.size());
  // The padding follows the size, so the elements start on a multiple of their width. With the
  // type at offset 0 and a size byte at 1, doubles get six zero bytes and start at 8. It is
  // written for an empty list too, and readTypedList skips it likewise.
  if constexpr (sizeof(T) > 1) writer.writeAlignment(sizeof(T));
  if (!list.empty()) writer.writeBytes(list.data(), list.size() * sizeof(T));
}

template <class T>
std::vector<T> readTypedList(ByteReader& reader) {
  // The size check comes before the vector is made, so a bogus count cannot request more memory
  // than the message has bytes.
  const std::size_t count = reader.readSize(sizeof(T));
  if constexpr (sizeof(T) > 1) reader.readAlignment(sizeof(T));
  std::vector<T> list(count);
  if (count > 0) reader.readBytes(list.data(), count * sizeof(T));
  return list;
}

}  // namespace

// ---- ByteReader / ByteWriter ----

ByteReader::ByteReader(const QByteArray& bytes)
    : data_(bytes.constData()), size_(static_cast<std::size_t>(bytes.size())) {}

std::uint8_t ByteReader::readByte() {
  if (position_ >= size_) throw truncated(1, position_, 0);
  return static_cast<std::uint8_t>(data_[position_++]);
}

void ByteReader::readBytes(void* out, std::size_t count) {
  if (count > remaining()) throw truncated(count, position_, remaining());
  std::memcpy(out, data_ + position_, count);
  position_ += count;
}

// elementBytes is the smallest number of bytes an element can take. With 10 bytes left and 4-byte
// elements, 10 / 4 allows 2, so a declared 3 is refused; dividing also avoids the overflow that
// size * elementBytes could bring. Zero skips the check.
std::size_t ByteReader::readSize(std::size_t elementBytes) {
  const std::uint8_t first = readByte();
  std::size_t size = first;
  if (first == kSize16Marker) {
    size = readScalar<std::uint16_t>(*this);
  } else if (first == kSize32Marker) {
    size = readScalar<std::uint32_t>(*this);
  }
  // Every element takes at least elementBytes, so more than fits in the rest is a lie.
  if (elementBytes > 0 && size > remaining() / elementBytes) {
    throw CodecError("Declared size " + std::to_string(size) + " at offset " + std::to_string(position_) +
                     " exceeds the " + std::to_string(remaining()) + " bytes left");
  }
  return size;
}

// The view points into the bytes given to the constructor and copies nothing, so it is valid only
// while that array lives unchanged.
QByteArrayView ByteReader::readView(std::size_t count) {
  if (count > remaining()) throw truncated(count, position_, remaining());
  QByteArrayView view(data_ + position_, static_cast<qsizetype>(count));
  position_ += count;
  return view;
}

// Skips padding without looking at its contents. At position 9 with alignment 8 the remainder is
// 1, so 7 bytes are skipped and the value starts at 16.
void ByteReader::readAlignment(std::size_t alignment) {
  const std::size_t mod = position_ % alignment;
  if (mod == 0) return;
  const std::size_t padding = alignment - mod;
  if (padding > remaining()) throw truncated(padding, position_, remaining());
  position_ += padding;
}

void ByteWriter::writeBytes(const void* data, std::size_t count) {
  out_.append(static_cast<const char*>(data), static_cast<qsizetype>(count));
}

// Uses the shortest form: 253 becomes FD, 254 becomes FE FE 00, 300 becomes FE 2C 01, and 65536
// becomes FF 00 00 01 00. Sizes 254 and 255 need the longer form because as single bytes they are
// the markers.
void ByteWriter::writeSize(std::size_t size) {
  if (size < kSize16Marker) {
    writeByte(static_cast<std::uint8_t>(size));
  } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
    writeByte(kSize16Marker);
    writeScalar(*this, static_cast<std::uint16_t>(size));
  } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
    writeByte(kSize32Marker);
    writeScalar(*this, static_cast<std::uint32_t>(size));
  } else {
    throw CodecError("Size " + std::to_string(size) + " does not fit the wire format");
  }
}

// Must pad exactly as readAlignment skips, or everything after it is read from the wrong offset.
void ByteWriter::writeAlignment(std::size_t alignment) {
  const std::size_t mod = position() % alignment;
  if (mod == 0) return;
  out_.append(static_cast<qsizetype>(alignment - mod), '\0');
}

// ---- StandardMessageCodec ----

StandardMessageCodec::~StandardMessageCodec() = default;

// Built on first use and shared. Registered handlers keep a pointer to their codec, and this one
// lasts until the program ends.
const StandardMessageCodec& StandardMessageCodec::instance() {
  static const StandardMessageCodec codec;
  return codec;
}

QByteArray StandardMessageCodec::encodeMessage(const EncodableValue& value) const {
  QByteArray out;
  out.reserve(kInitialMessageBytes);
  ByteWriter writer(out);
  writeValue(writer, value);
  return out;
}

EncodableValue StandardMessageCodec::decodeMessage(const QByteArray& bytes) const {
  // Empty input means null, which lets an empty reply count as a null answer. encodeMessage itself
  // never yields empty bytes, since even null takes a type byte.
  if (bytes.isEmpty()) return {};
  ByteReader reader(bytes);
  EncodableValue value = readValue(reader);
  if (reader.remaining() != 0) {
    throw CodecError("Message corrupted: " + std::to_string(reader.remaining()) + " bytes after the value");
  }
  return value;
}

void StandardMessageCodec::writeValue(ByteWriter& writer, const EncodableValue& value) const {
  std::visit(
      [this, &writer](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writer.writeByte(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          writer.writeByte(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          writer.writeByte(kInt32);
          writeScalar(writer, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          writer.writeByte(kInt64);
          writeScalar(writer, v);
        } else if constexpr (std::is_same_v<T, double>) {
          writer.writeByte(kFloat64);
          writer.writeAlignment(8);
          writeScalar(writer, v);
        } else if constexpr (std::is_same_v<T, QString>) {
          writer.writeByte(kString);
          // Short texts are encoded on the stack: no allocation on the common path.
          QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
          // requiredSpace gives an upper bound for the encoded length, so passing this test
          // guarantees that the buffer suffices. The size goes out after encoding because it
          // counts UTF-8 bytes, not characters: a single euro sign is written with size 3.
          if (encoder.requiredSpace(v.size()) <= kStackStringBytes) {
            char buffer[kStackStringBytes];
            const char* end = encoder.appendToBuffer(buffer, v);
            const auto size = static_cast<std::size_t>(end - buffer);
            writer.writeSize(size);
            writer.writeBytes(buffer, size);
          } else {
            const QByteArray utf8 = v.toUtf8();
            writer.writeSize(static_cast<std::size_t>(utf8.size()));
            writer.writeBytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          writeTypedList(writer, kUint8List, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          writeTypedList(writer, kInt32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          writeTypedList(writer, kInt64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          writeTypedList(writer, kFloat64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          writeTypedList(writer, kFloat32List, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          writer.writeByte(kList);
          writer.writeSize(v.size());
          for (const auto& element : v) writeValue(writer, element);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          writer.writeByte(kMap);
          writer.writeSize(v.size());
          for (const auto& [key, item] : v.entries()) {
            writeValue(writer, key);
            writeValue(writer, item);
          }
        } else {
          static_assert(std::is_same_v<T, CustomEncodableValue>);
          throw CodecError("No writer for this custom value in the standard codec");
        }
      },
      value.variant());
}

EncodableValue StandardMessageCodec::readValue(ByteReader& reader) const {
  // The limit bounds the recursion, so deeply nested input ends in an error instead of exhausting
  // the stack. The outermost value is read at depth 0, hence at most kMaxDepth values can be open
  // at once.
  if (reader.depth_ >= kMaxDepth) {
    throw CodecError("Message nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  const std::uint8_t type = reader.readByte();
  ++reader.depth_;
  // Restores the depth on every way out, exceptions included, so siblings in a list share one
  // level instead of adding up.
  struct DepthGuard {
    ByteReader& reader;
    ~DepthGuard() { --reader.depth_; }
  } guard{reader};
  return readValueOfType(type, reader);
}

EncodableValue StandardMessageCodec::readValueOfType(std::uint8_t type, ByteReader& reader) const {
  switch (type) {
    case kNull:
      return {};
    case kTrue:
      return true;
    case kFalse:
      return false;
    case kInt32:
      return readScalar<std::int32_t>(reader);
    case kInt64:
      return readScalar<std::int64_t>(reader);
    case kFloat64:
      reader.readAlignment(8);
      return readScalar<double>(reader);
    case kString: {
      const std::size_t size = reader.readSize(1);
      // A leading U+FEFF is part of the text, not a byte-order mark.
      QStringDecoder decoder(QStringDecoder::Utf8,
                             QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
      // The conversion to QString does the decoding, so hasError is meaningful only after this
      // line.
      QString text = decoder(reader.readView(size));
      if (decoder.hasError()) throw CodecError("String is not valid UTF-8");
      return text;
    }
    case kUint8List:
      return readTypedList<std::uint8_t>(reader);
    case kInt32List:
      return readTypedList<std::int32_t>(reader);
    case kInt64List:
      return readTypedList<std::int64_t>(reader);
    case kFloat64List:
      return readTypedList<double>(reader);
    case kFloat32List:
      return readTypedList<float>(reader);
    case kList: {
      // An element takes at least its type byte, so a count above the bytes left is refused before
      // reserve.
      const std::size_t count = reader.readSize(1);
      EncodableList list;
      list.reserve(count);
      for (std::size_t i = 0; i < count; ++i) list.push_back(readValue(reader));
      return list;
    }
    case kMap: {
      // An entry takes at least two bytes, a type byte each for key and value; with 9 bytes left a
      // count of 5 fails.
      const std::size_t count = reader.readSize(2);
      EncodableMap map;
      map.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        // Key and value are read in separate statements because the order of evaluating function
        // arguments is unspecified, and the key comes first on the wire.
        EncodableValue key = readValue(reader);
        EncodableValue value = readValue(reader);
        // append avoids insert's search, which would make the cost grow with the square of the
        // entry count. Keys that repeat on the wire stay as separate entries.
        map.append(std::move(key), std::move(value));
      }
      return map;
    }
    default:
      throw CodecError("Unknown type byte " + std::to_string(type) + " at offset " +
                       std::to_string(reader.position() - 1));
  }
}

// ---- Method codec ----

MethodResponse MethodResponse::success(EncodableValue value) {
  MethodResponse response;
  response.kind_ = Kind::success;
  response.value_ = std::move(value);
  return response;
}

MethodResponse MethodResponse::failure(MethodError error) {
  MethodResponse response;
  response.kind_ = Kind::error;
  response.error_ = std::move(error);
  return response;
}

MethodResponse MethodResponse::notImplemented() { return MethodResponse(); }

StandardMethodCodec::StandardMethodCodec(const StandardMessageCodec& codec) : codec_(codec) {}

const StandardMethodCodec& StandardMethodCodec::instance() {
  static const StandardMethodCodec codec;
  return codec;
}

// Both values go through one writer, so padding in the arguments counts from the start of the
// call. For the method "play" the text takes 6 bytes and a double argument has its type byte at 6,
// so one padding byte puts the number at 8; encoded separately it would get seven.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
  QByteArray out;
  ByteWriter writer(out);
  codec_.writeValue(writer, call.method);
  codec_.writeValue(writer, call.arguments);
  return out;
}

// Unlike in decodeMessage, empty input is an error here: readValue throws at the missing type
// byte.
MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) const {
  ByteReader reader(bytes);
  EncodableValue method = codec_.readValue(reader);
  if (!method.is<QString>()) throw CodecError("Method call without a method name");
  EncodableValue arguments = codec_.readValue(reader);
  if (reader.remaining() != 0) throw CodecError("Method call corrupted: bytes after the arguments");
  return MethodCall{method.as<QString>(), std::move(arguments)};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) const {
  QByteArray out;
  ByteWriter writer(out);
  writer.writeByte(kSuccessEnvelope);
  codec_.writeValue(writer, result);
  return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) const {
  QByteArray out;
  ByteWriter writer(out);
  writer.writeByte(kErrorEnvelope);
  codec_.writeValue(writer, error.code);
  // A missing message travels as null, which keeps the three fields in fixed order; decodeEnvelope
  // turns it back into nullopt.
  codec_.writeValue(writer, error.message ? EncodableValue(*error.message) : EncodableValue());
  codec_.writeValue(writer, error.details);
  return out;
}

MethodResponse StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) const {
  if (bytes.isEmpty()) return MethodResponse::notImplemented();
  ByteReader reader(bytes);
  const std::uint8_t flag = reader.readByte();
  MethodResponse response;
  if (flag == kSuccessEnvelope) {
    response = MethodResponse::success(codec_.readValue(reader));
  } else if (flag == kErrorEnvelope) {
    EncodableValue code = codec_.readValue(reader);
    EncodableValue message = codec_.readValue(reader);
    EncodableValue details = codec_.readValue(reader);
    if (!code.is<QString>()) throw CodecError("Error envelope without a text code");
    if (!message.isNull() && !message.is<QString>()) throw CodecError("Error envelope message is not text");
    MethodError error{code.as<QString>(), std::nullopt, std::move(details)};
    if (!message.isNull()) error.message = message.as<QString>();
    response = MethodResponse::failure(std::move(error));
  } else {
    throw CodecError("Invalid envelope flag " + std::to_string(flag));
  }
  // Checked for both kinds of envelope, so extra bytes after a readable result still reject the
  // whole reply.
  if (reader.remaining() != 0) throw CodecError("Envelope corrupted: bytes after the value");
  return response;
}

}  // namespace tovrin::engine
