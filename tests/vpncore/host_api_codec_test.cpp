/*
 * Pins the host API wire format with fixed byte strings, a round trip and malformed input. encode
 * and decode share the single codec instance, and custom unwraps a decoded value to its C++ type.
 * A type byte comes first in the bytes: 0 is null, 3 a four-byte integer, 4 an eight-byte integer,
 * 7 text and 12 a list; the tested bytes from 129 up mark custom types that wrap one further
 * value. Integers are little-endian.
 */
#include "corvel/domain/host_api_codec.h"
#include "corvel/models/host_api_messages.h"

#include <gtest/gtest.h>

namespace tovrin::corvel {
namespace {

using engine::CodecError;
using engine::EncodableList;
using engine::EncodableValue;

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

QByteArray encode(const EncodableValue& v) { return HostApiCodec::instance().encodeMessage(v); }
EncodableValue decode(const QByteArray& b) { return HostApiCodec::instance().decodeMessage(b); }

// Throws on a wrong type instead of dereferencing null. The value is returned as a copy because
// the argument is often a temporary from decode, which the held pointer would not outlive.
template <class T>
T custom(const EncodableValue& v) {
  const T* held = v.as<engine::CustomEncodableValue>().get<T>();
  if (held == nullptr) throw std::runtime_error("wrong custom type");
  return *held;
}

TEST(HostApiCodec, WritesEveryIntegerInTheSixtyFourBitForm) {
  EXPECT_EQ(encode(EncodableValue(std::int64_t{1})), bytes({4, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode(EncodableValue(std::int32_t{1})), bytes({4, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode(EncodableValue(EncodableList{EncodableValue(std::int32_t{2})})),
            bytes({12, 1, 4, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode(toEncodable(VpnManagerState::waitingForNetwork)), bytes({130, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HostApiCodec, WritesASplitConfigAsItsTypeByteAndFieldList) {
  const AndroidPerAppSplitConfig config{AndroidPerAppMode::allowSelectedRivu, {QStringLiteral("a.b")}, {}};
  // Read as 134, a list of 3 fields: the mode (129 around integer 1), a list of one text of length
  // 3, and an empty list written as 12, 0 rather than null.
  EXPECT_EQ(encode(toEncodable(config)),
            bytes({134, 12, 3, 129, 4, 1, 0, 0, 0, 0, 0, 0, 0, 12, 1, 7, 3, 'a', '.', 'b', 12, 0}));
}

TEST(HostApiCodec, ReadsEnumIndexesOfEitherWidth) {
  EXPECT_EQ(custom<VpnManagerState>(decode(bytes({130, 3, 2, 0, 0, 0}))), VpnManagerState::connected);
  EXPECT_EQ(custom<VpnManagerState>(decode(bytes({130, 4, 5, 0, 0, 0, 0, 0, 0, 0}))),
            VpnManagerState::waitingForNetwork);
  // A null where the index belongs decodes to null and is no error, unlike the null payload of a
  // message class below.
  EXPECT_TRUE(decode(bytes({130, 0})).isNull());
}

TEST(HostApiCodec, RoundTripsEveryMessageClass) {
  VpnConnectionSnapshot snapshot;
  snapshot.state = VpnManagerState::connecting;
  snapshot.connectionKey = QStringLiteral("managed:42");
  snapshot.serverName = QStringLiteral("Берлин");
  // 2^40 does not fit 32 bits, so narrowing on either side would show in the comparison.
  snapshot.errorCode = std::int64_t{1} << 40;
  snapshot.permissionPending = false;
  const PlatformErrorResponse response{PlatformErrorCode::unknown,
                                       std::vector<PlatformFieldError>{
                                           {PlatformFieldErrorCode::alreadyExists, PlatformFieldName::dnsServers}}};
  const AndroidPerAppSplitConfig config{AndroidPerAppMode::disallowSelectedRivu, {}, {QStringLiteral("x")}};
  const InstalledVpnApp app{QStringLiteral("pkg"), QStringLiteral("Label")};

  const EncodableValue all(EncodableList{toEncodable(snapshot), toEncodable(response), toEncodable(config),
                                         toEncodable(app), toEncodable(PlatformFieldName::serverName)});
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(HostApiCodec, SnapshotWithoutPermissionFlagKeepsItAbsent) {
  // As the plug-in writes it: state as int32, key and name, the rest null.
  const QByteArray wire = bytes({138, 12, 7, 130, 3, 2, 0, 0, 0, 7, 1, 'k', 7, 1, 'n', 0, 0, 0, 0});
  // Four zero bytes fill fields 4 to 7, so the list still has its seven entries; the two checked
  // below must come back as empty optionals, not as 0 or false.
  const VpnConnectionSnapshot s = custom<VpnConnectionSnapshot>(decode(wire));
  EXPECT_EQ(s.state, VpnManagerState::connected);
  EXPECT_EQ(s.connectionKey, QStringLiteral("k"));
  EXPECT_EQ(s.serverName, QStringLiteral("n"));
  EXPECT_FALSE(s.errorCode);
  EXPECT_FALSE(s.permissionPending);
}

TEST(HostApiCodec, MalformedCustomValuesFailTheWholeRead) {
  // Each case breaks one rule. In the text field case the key is an eight-byte integer (4, then 1
  // and seven zeros) and the last five zeros are null fields 3 to 7, so the count of 7 is right
  // and just the type is wrong.
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"enum index past the end", bytes({130, 4, 6, 0, 0, 0, 0, 0, 0, 0})},
      {"negative enum index", bytes({129, 3, 255, 255, 255, 255})},
      {"enum index of another type", bytes({130, 7, 1, '2'})},
      {"null message payload", bytes({138, 0})},
      {"message payload not a list", bytes({135, 7, 1, 'x'})},
      {"field list too short", bytes({135, 12, 1, 7, 1, 'x'})},
      {"required field null", bytes({135, 12, 2, 7, 1, 'x', 0})},
      {"required enum field null", bytes({138, 12, 7, 0, 0, 0, 0, 0, 0, 0})},
      {"text field of another type", bytes({138, 12, 7, 130, 3, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"package list with a null", bytes({134, 12, 3, 129, 3, 0, 0, 0, 0, 12, 1, 0, 12, 0})},
      {"unassigned type byte", bytes({136, 0})},
  };
  for (const auto& [what, wire] : cases) EXPECT_THROW(decode(wire), CodecError) << what;
}

TEST(HostApiMessages, EqualityIsByFieldValues) {
  const AndroidPerAppSplitConfig a{AndroidPerAppMode::off, QStringList{QStringLiteral("p")}, {}};
  const AndroidPerAppSplitConfig b{AndroidPerAppMode::off, QStringList{QStringLiteral("p")}, {}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // The same package in the other list must make the configs differ.
  EXPECT_NE(a, (AndroidPerAppSplitConfig{AndroidPerAppMode::off, {}, {QStringLiteral("p")}}));
  EXPECT_EQ(textForm(VpnManagerState::connected), QStringLiteral("VpnManagerState.connected"));
}

}  // namespace
}  // namespace tovrin::corvel
