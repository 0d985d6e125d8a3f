/*
 * Extends the standard message codec with the host API's enums and messages. A custom value is
 * written as its type byte followed by an ordinary payload: a 64-bit index for an enum, a field
 * list for a message. Reading goes the other way: the type byte selects the C++ type, the payload
 * is read with the same codec, and the result is wrapped as a typed custom value. Because payloads
 * go back through this codec, a message can hold enums and other messages.
 */
#include "corvel/domain/host_api_codec.h"

#include "corvel/models/host_api_messages.h"

namespace tovrin::corvel {

namespace {

namespace type = ::tovrin::corvel::contract::type;
using engine::CodecError;
using engine::CustomEncodableValue;
using engine::EncodableList;
using engine::EncodableValue;

// Writes nothing and returns false when the custom value holds another type, so the caller can try
// one type after another on the same writer.
template <class E>
bool writeEnum(const HostApiCodec& codec, engine::ByteWriter& writer, const CustomEncodableValue& custom,
               std::uint8_t typeByte) {
  const E* value = custom.get<E>();
  if (value == nullptr) return false;
  writer.writeByte(typeByte);
  // Going through the codec gives the index its own integer type byte, which readEnum relies on
  // when it reads the payload as a full value.
  codec.writeValue(writer, EncodableValue(static_cast<std::int64_t>(*value)));
  return true;
}

// Works like writeEnum, with the fields from toList as the payload. Custom values inside that list
// get their own type bytes.
template <class M>
bool writeMessage(const HostApiCodec& codec, engine::ByteWriter& writer, const CustomEncodableValue& custom,
                  std::uint8_t typeByte) {
  const M* value = custom.get<M>();
  if (value == nullptr) return false;
  writer.writeByte(typeByte);
  codec.writeValue(writer, EncodableValue(value->toList()));
  return true;
}

// A null payload gives a null value instead of an error; whether null is allowed is left to the
// message field that receives it. The range check has to come before the cast: with a count of 6,
// index 5 is accepted, while 6 and -1 throw.
template <class E>
EncodableValue readEnum(const EncodableValue& payload, std::int64_t count) {
  if (payload.isNull()) return {};
  const auto index = payload.integer();
  if (!index) throw CodecError("enum index is not an integer");
  if (*index < 0 || *index >= count) throw CodecError("enum index out of range");
  return toEncodable(static_cast<E>(*index));
}

// Unlike an enum, a message with a null payload is an error. Length and field types are checked by
// M::decode.
template <class M>
EncodableValue readMessage(const EncodableValue& payload) {
  const auto* fields = payload.getIf<EncodableList>();
  if (fields == nullptr) throw CodecError(payload.isNull() ? "message payload is null" : "message payload is not a list");
  return toEncodable(M::decode(*fields));
}

}  // namespace

// One shared codec, built on first use. It has no state of its own, so every channel can use the
// same object.
const HostApiCodec& HostApiCodec::instance() {
  static const HostApiCodec codec;
  return codec;
}

void HostApiCodec::writeValue(engine::ByteWriter& writer, const EncodableValue& value) const {
  // Widened before the standard codec sees it, so an int32 of 7 goes out in the same form as an
  // int64 of 7.
  if (const auto* i32 = value.getIf<std::int32_t>()) {
    StandardMessageCodec::writeValue(writer, EncodableValue(static_cast<std::int64_t>(*i32)));
    return;
  }
  if (const auto* custom = value.getIf<CustomEncodableValue>()) {
    // The || chain stops at the first type that matches, so just one type byte and payload are
    // written. A new custom type needs an entry here and a matching case in readValueOfType.
    if (writeEnum<AndroidPerAppMode>(*this, writer, *custom, type::kAndroidPerAppMode) ||
        writeEnum<VpnManagerState>(*this, writer, *custom, type::kVpnManagerState) ||
        writeEnum<PlatformErrorCode>(*this, writer, *custom, type::kPlatformErrorCode) ||
        writeEnum<PlatformFieldErrorCode>(*this, writer, *custom, type::kPlatformFieldErrorCode) ||
        writeEnum<PlatformFieldName>(*this, writer, *custom, type::kPlatformFieldName) ||
        writeMessage<AndroidPerAppSplitConfig>(*this, writer, *custom, type::kAndroidPerAppSplitConfig) ||
        writeMessage<InstalledVpnApp>(*this, writer, *custom, type::kInstalledVpnApp) ||
        writeMessage<VpnConnectionSnapshot>(*this, writer, *custom, type::kVpnConnectionSnapshot) ||
        writeMessage<PlatformErrorResponse>(*this, writer, *custom, type::kPlatformErrorResponse) ||
        writeMessage<PlatformFieldError>(*this, writer, *custom, type::kPlatformFieldError)) {
      return;
    }
  }
  // Plain values end up here, and so does a custom value of a type not listed above.
  StandardMessageCodec::writeValue(writer, value);
}

// The type byte has already been consumed, so readValue takes the payload that follows it. Bytes
// that are not host API types go to the standard codec.
EncodableValue HostApiCodec::readValueOfType(std::uint8_t typeByte, engine::ByteReader& reader) const {
  switch (typeByte) {
    case type::kAndroidPerAppMode:
      return readEnum<AndroidPerAppMode>(readValue(reader), ::tovrin::corvel::contract::kAndroidPerAppModeCount);
    case type::kVpnManagerState:
      return readEnum<VpnManagerState>(readValue(reader), ::tovrin::corvel::contract::kVpnManagerStateCount);
    case type::kPlatformErrorCode:
      return readEnum<PlatformErrorCode>(readValue(reader), ::tovrin::corvel::contract::kPlatformErrorCodeCount);
    case type::kPlatformFieldErrorCode:
      return readEnum<PlatformFieldErrorCode>(readValue(reader), ::tovrin::corvel::contract::kPlatformFieldErrorCodeCount);
    case type::kPlatformFieldName:
      return readEnum<PlatformFieldName>(readValue(reader), ::tovrin::corvel::contract::kPlatformFieldNameCount);
    case type::kAndroidPerAppSplitConfig: return readMessage<AndroidPerAppSplitConfig>(readValue(reader));
    case type::kInstalledVpnApp: return readMessage<InstalledVpnApp>(readValue(reader));
    case type::kVpnConnectionSnapshot: return readMessage<VpnConnectionSnapshot>(readValue(reader));
    case type::kPlatformErrorResponse: return readMessage<PlatformErrorResponse>(readValue(reader));
    case type::kPlatformFieldError: return readMessage<PlatformFieldError>(readValue(reader));
    default: return StandardMessageCodec::readValueOfType(typeByte, reader);
  }
}

}  // namespace tovrin::corvel
