#pragma once

#include "engine/standard_codec.h"

namespace tovrin::corvel_native {

// The standard message codec extended by the host API's custom types (type bytes 129 to 140).
// Enums travel as a 32-bit index, message classes as their field list.
class HostApiCodecSerializer final : public engine::StandardMessageCodec {
 public:
  // One stateless instance for the whole process.
  static const HostApiCodecSerializer& instance();

  void writeValue(engine::ByteWriter& writer, const engine::EncodableValue& value) const override;

 protected:
  engine::EncodableValue readValueOfType(std::uint8_t type, engine::ByteReader& reader) const override;
};

}  // namespace tovrin::corvel_native
