/*
 * Turns the host API's enums and message classes into bytes and back on top of the standard codec.
 * Writing tries the known custom types in turn, puts out a type byte and then the value's index or
 * field list; reading picks the type by that byte and rebuilds it from the payload that follows.
 * Both directions go back through the codec's own value functions, so custom values can be nested
 * inside field lists. The two functions must stay in step: a type added to one needs its
 * counterpart in the other.
 */
#include "host_api_codec.h"

#include "host_api_messages.h"

namespace tovrin::corvel_native {
namespace {

namespace type = corvel::contract::type;
using engine::CustomEncodableValue;
using engine::EncodableList;
using engine::EncodableValue;

// Returns false with nothing written when the custom value holds another type, so the caller can
// go on to try the next one.
template <class Enum>
bool writeEnum(const HostApiCodecSerializer& codec, engine::ByteWriter& writer,
               const CustomEncodableValue& custom, std::uint8_t typeByte) {
  const Enum* value = custom.get<Enum>();
  if (!value) return false;
  writer.writeByte(typeByte);
  // The index goes out as a complete value of its own, which is why the reading side fetches it
  // with readValue and not as raw bytes.
  codec.writeValue(writer, EncodableValue(static_cast<std::int32_t>(*value)));
  return true;
}

// Works like writeEnum, but the payload is the field list made by `toList`. Writing that list
// through the codec gives custom fields inside it, such as the mode of a split configuration,
// their own type byte.
template <class Message, class ToList>
bool writeMessage(const HostApiCodecSerializer& codec, engine::ByteWriter& writer,
                  const CustomEncodableValue& custom, std::uint8_t typeByte, ToList toList) {
  const Message* value = custom.get<Message>();
  if (!value) return false;
  writer.writeByte(typeByte);
  codec.writeValue(writer, EncodableValue(toList(*value)));
  return true;
}

// An index outside the enum is refused rather than carried as an invalid enumerator.
template <class Enum>
EncodableValue readEnum(const EncodableValue& index, std::int64_t count) {
  // A null index gives a null value and is not an error.
  if (index.isNull()) return {};
  const auto i = index.integer();
  if (!i) throw engine::CodecError("Enum index is not an integer");
  // The count is an exclusive upper bound: with a count of 3, indexes 0 to 2 pass, while -1 and 3
  // throw. The check has to come before the cast.
  if (*i < 0 || *i >= count) throw engine::CodecError("Enum index out of range");
  return CustomEncodableValue::of(static_cast<Enum>(*i));
}

// Rebuilds a message from its field list. A HostApiTypeError from `fromList` is rethrown as a
// CodecError with the same text, so a payload of the wrong shape and a wrong field inside it reach
// the caller as one kind of exception.
template <class FromList>
EncodableValue readMessage(const EncodableValue& fields, FromList fromList) {
  const auto* list = fields.getIf<EncodableList>();
  if (!list) throw engine::CodecError("Message payload is not a list");
  try {
    return CustomEncodableValue::of(fromList(*list));
  } catch (const HostApiTypeError& e) {
    throw engine::CodecError(e.what());
  }
}

}  // namespace

const HostApiCodecSerializer& HostApiCodecSerializer::instance() {
  static const HostApiCodecSerializer codec;
  return codec;
}

void HostApiCodecSerializer::writeValue(engine::ByteWriter& writer, const EncodableValue& value) const {
  const auto* custom = value.getIf<CustomEncodableValue>();
  if (custom) {
    const auto& c = *custom;
    // The chain stops at the first type that matches, so at most one of these calls writes
    // anything. A custom value of a type not listed here falls through to the standard codec
    // below.
    if (writeEnum<AndroidPerAppMode>(*this, writer, c, type::kAndroidPerAppMode) ||
        writeEnum<VpnManagerState>(*this, writer, c, type::kVpnManagerState) ||
        writeEnum<PlatformErrorCode>(*this, writer, c, type::kPlatformErrorCode) ||
        writeEnum<PlatformFieldErrorCode>(*this, writer, c, type::kPlatformFieldErrorCode) ||
        writeEnum<PlatformFieldName>(*this, writer, c, type::kPlatformFieldName) ||
        writeMessage<AndroidPerAppSplitConfig>(*this, writer, c, type::kAndroidPerAppSplitConfig,
                                               [](const auto& m) { return m.toList(); }) ||
        writeMessage<InstalledVpnApp>(*this, writer, c, type::kInstalledVpnApp, installedVpnAppToList) ||
        writeMessage<VpnConnectionSnapshot>(*this, writer, c, type::kVpnConnectionSnapshot, snapshotToList) ||
        writeMessage<PlatformErrorResponse>(*this, writer, c, type::kPlatformErrorResponse,
                                            [](const auto& m) { return m.toList(); }) ||
        writeMessage<PlatformFieldError>(*this, writer, c, type::kPlatformFieldError,
                                         [](const auto& m) { return m.toList(); })) {
      return;
    }
  }
  StandardMessageCodec::writeValue(writer, value);
}

// The type byte has already been taken from the reader, so each case reads the payload value that
// comes after it. Bytes not listed here are left to the standard codec.
EncodableValue HostApiCodecSerializer::readValueOfType(std::uint8_t typeByte, engine::ByteReader& reader) const {
  switch (typeByte) {
    case type::kAndroidPerAppMode:
      return readEnum<AndroidPerAppMode>(readValue(reader), corvel::contract::kAndroidPerAppModeCount);
    case type::kVpnManagerState:
      return readEnum<VpnManagerState>(readValue(reader), corvel::contract::kVpnManagerStateCount);
    case type::kPlatformErrorCode:
      return readEnum<PlatformErrorCode>(readValue(reader), corvel::contract::kPlatformErrorCodeCount);
    case type::kPlatformFieldErrorCode:
      return readEnum<PlatformFieldErrorCode>(readValue(reader), corvel::contract::kPlatformFieldErrorCodeCount);
    case type::kPlatformFieldName:
      return readEnum<PlatformFieldName>(readValue(reader), corvel::contract::kPlatformFieldNameCount);
    case type::kAndroidPerAppSplitConfig:
      return readMessage(readValue(reader), AndroidPerAppSplitConfig::fromList);
    case type::kInstalledVpnApp:
      return readMessage(readValue(reader), installedVpnAppFromList);
    case type::kVpnConnectionSnapshot:
      return readMessage(readValue(reader), snapshotFromList);
    case type::kPlatformErrorResponse:
      return readMessage(readValue(reader), PlatformErrorResponse::fromList);
    case type::kPlatformFieldError:
      return readMessage(readValue(reader), PlatformFieldError::fromList);
    default:
      return StandardMessageCodec::readValueOfType(typeByte, reader);
  }
}

}  // namespace tovrin::corvel_native
