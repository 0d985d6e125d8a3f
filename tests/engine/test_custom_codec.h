/*
 * Adds a state enum and a snapshot record to the standard codec, each behind a type byte of its
 * own. Writing nests: writeValue() calls itself for the payload, so an index or a field list is
 * encoded like any other value, and readValueOfType() fetches it again through readValue(). What
 * is not handled here goes to the base class. A payload that does not fit raises CodecError, so no
 * half-filled snapshot gets out.
 */
#pragma once

// A codec extension shaped like the application's: every integer goes out as int64, an enum is
// its type byte then its index, a record is its type byte then its field list.

#include "engine/standard_codec.h"

#include <optional>

namespace tovrin::enginetest {

// The numbers are what gets sent, and they must run from 0 without gaps, because stateOf() checks
// nothing but the range.
enum class TestState : std::int32_t { idle = 0, connecting = 1, connected = 2, waiting = 3 };
// Must grow with the enum: a new state 4 would be written but refused on reading while this stays
// 4.
inline constexpr std::int64_t kTestStateCount = 4;

struct TestSnapshot {
  TestState state = TestState::idle;
  std::optional<QString> key;
  std::optional<QString> server;
  std::optional<QString> stage;
  std::optional<QString> domain;
  std::optional<std::int64_t> code;
  std::optional<bool> pending;

  friend bool operator==(const TestSnapshot&, const TestSnapshot&) = default;
};

class TestCustomCodec : public tovrin::engine::StandardMessageCodec {
 public:
  // The reader tests these bytes before it asks the base class, so they must not clash with a type
  // byte used there.
  static constexpr std::uint8_t kStateType = 130;
  static constexpr std::uint8_t kSnapshotType = 138;

  void writeValue(tovrin::engine::ByteWriter& writer, const tovrin::engine::EncodableValue& value) const override {
    // Comes before the fallback so that the base class does not get to choose the width of an
    // integer.
    if (auto integer = value.integer()) {
      writer.writeByte(kInt64);
      writer.writeBytes(&*integer, sizeof(*integer));
      return;
    }
    if (const auto* custom = value.getIf<tovrin::engine::CustomEncodableValue>()) {
      if (const auto* state = custom->get<TestState>()) {
        writer.writeByte(kStateType);
        // The cast makes the index a plain integer, so the nested call takes the branch above:
        // connected becomes 130, then kInt64, then 2.
        writeValue(writer, static_cast<std::int64_t>(*state));
        return;
      }
      if (const auto* snapshot = custom->get<TestSnapshot>()) {
        writer.writeByte(kSnapshotType);
        writeValue(writer, toList(*snapshot));
        return;
      }
    }
    StandardMessageCodec::writeValue(writer, value);
  }

 protected:
  // The type byte has already been consumed; the reader stands at the payload.
  tovrin::engine::EncodableValue readValueOfType(std::uint8_t type, tovrin::engine::ByteReader& reader) const override {
    if (type == kStateType) {
      tovrin::engine::EncodableValue index = readValue(reader);
      // A null index yields a null value instead of an error.
      if (index.isNull()) return {};
      return tovrin::engine::CustomEncodableValue::of(stateOf(index));
    }
    if (type == kSnapshotType) {
      tovrin::engine::EncodableValue fields = readValue(reader);
      if (!fields.is<tovrin::engine::EncodableList>()) throw tovrin::engine::CodecError("snapshot payload is not a list");
      return tovrin::engine::CustomEncodableValue::of(fromList(fields.as<tovrin::engine::EncodableList>()));
    }
    return StandardMessageCodec::readValueOfType(type, reader);
  }

 private:
  static TestState stateOf(const tovrin::engine::EncodableValue& index) {
    auto value = index.integer();
    // Checked before the cast: 3 is accepted, while -1 and 4 throw.
    if (!value || *value < 0 || *value >= kTestStateCount) throw tovrin::engine::CodecError("bad state index");
    return static_cast<TestState>(*value);
  }

  // An absent field becomes null and is not left out, so the fields after it keep their positions.
  template <class T>
  static tovrin::engine::EncodableValue optional(const std::optional<T>& v) {
    return v ? tovrin::engine::EncodableValue(*v) : tovrin::engine::EncodableValue();
  }

  // Null means absent, and another type throws. Integers must therefore arrive as int64, the width
  // writeValue() uses.
  template <class T>
  static std::optional<T> optionalOf(const tovrin::engine::EncodableValue& v) {
    if (v.isNull()) return std::nullopt;
    if (!v.is<T>()) throw tovrin::engine::CodecError("snapshot field of the wrong type");
    return v.as<T>();
  }

  // The order is the format: fromList() picks the fields by index, so both must change together.
  static tovrin::engine::EncodableList toList(const TestSnapshot& s) {
    return {tovrin::engine::CustomEncodableValue::of(s.state), optional(s.key), optional(s.server), optional(s.stage),
            optional(s.domain), optional(s.code), optional(s.pending)};
  }

  static TestSnapshot fromList(const tovrin::engine::EncodableList& fields) {
    // Six entries throw; entries beyond the seventh are ignored.
    if (fields.size() < 7) throw tovrin::engine::CodecError("snapshot field list too short");
    const auto* state = fields[0].getIf<tovrin::engine::CustomEncodableValue>();
    // The state is the one field that may not be absent. A null entry fails here too, including
    // one that came from a null index.
    if (state == nullptr || state->get<TestState>() == nullptr) throw tovrin::engine::CodecError("snapshot without state");
    return TestSnapshot{*state->get<TestState>(),   optionalOf<QString>(fields[1]),
                        optionalOf<QString>(fields[2]), optionalOf<QString>(fields[3]),
                        optionalOf<QString>(fields[4]), optionalOf<std::int64_t>(fields[5]),
                        optionalOf<bool>(fields[6])};
  }
};

}  // namespace tovrin::enginetest
