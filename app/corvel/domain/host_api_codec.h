#pragma once

#include <engine/standard_codec.h>

namespace tovrin::corvel {

// The standard codec plus the host API's custom types. Writes every integer in the 64-bit form
// (enum indexes and nested integers included); reads enum indexes of either width.
class HostApiCodec final : public engine::StandardMessageCodec {
 public:
  static const HostApiCodec& instance();

  void writeValue(engine::ByteWriter& writer, const engine::EncodableValue& value) const override;

 protected:
  engine::EncodableValue readValueOfType(std::uint8_t type, engine::ByteReader& reader) const override;
};

}  // namespace tovrin::corvel
