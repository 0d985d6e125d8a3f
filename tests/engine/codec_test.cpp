/*
 * Tests the binary codecs in three ways: against bytes written out by hand, by encoding and
 * decoding again, and with damaged input that must end in CodecError. A value is a type byte
 * followed by its payload, and some payloads are padded to an offset counted from the start of the
 * message. Method calls and envelopes are built from such values placed back to back. The message
 * from everyType() feeds both the round-trip and the truncation test, so a value added there is
 * covered by both. A test codec adds custom types on top of the standard form.
 */
#include "engine/standard_codec.h"
#include "test_custom_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tovrin::engine;
using tovrin::enginetest::TestCustomCodec;
using tovrin::enginetest::TestSnapshot;
using tovrin::enginetest::TestState;

namespace {

// Takes ints so that values such as 0xfe and characters such as 'a' can be mixed in one list; the
// cast keeps the low eight bits of each.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

QByteArray repeat(int byte, int count) { return QByteArray(count, static_cast<char>(byte)); }

// A message that exercises every standard type, alignment and nesting.
EncodableValue everyType() {
  // The keys are a text, an integer and a null, since a key may be any value and not just text.
  EncodableMap map{{EncodableValue("key"), EncodableValue(std::int32_t{7})},
                   {EncodableValue(std::int64_t{-1}), EncodableValue(EncodableList{true, false})},
                   {EncodableValue(), EncodableValue(2.5)}};
  return EncodableList{
      EncodableValue(),
      true,
      false,
      std::int32_t{-123},
      std::int64_t{1} << 40,
      3.25,
      QStringLiteral("grüße ✓"),
      std::vector<std::uint8_t>{1, 2, 255},
      std::vector<std::int32_t>{-1, 0, 1},
      std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()},
      std::vector<double>{0.5, -0.0},
      std::vector<float>{1.5f},
      EncodableList{EncodableList{}, EncodableMap{}},
      map,
  };
}

}  // namespace

TEST(StandardMessageCodec, RoundTripsEveryType) {
  const auto& codec = StandardMessageCodec::instance();
  const EncodableValue message = everyType();
  // Alone, an element starts at offset 0. Inside the whole message it starts wherever the previous
  // one ended, so its padding can differ, which is why both forms are tried.
  for (const auto& element : message.as<EncodableList>()) {
    EXPECT_EQ(codec.decodeMessage(codec.encodeMessage(element)), element);
  }
  EXPECT_EQ(codec.decodeMessage(codec.encodeMessage(message)), message);
}

TEST(StandardMessageCodec, KeepsInt32AndInt64Apart) {
  const auto& codec = StandardMessageCodec::instance();
  const EncodableValue narrow = codec.decodeMessage(codec.encodeMessage(std::int32_t{5}));
  const EncodableValue wide = codec.decodeMessage(codec.encodeMessage(std::int64_t{5}));
  EXPECT_TRUE(narrow.is<std::int32_t>());
  EXPECT_TRUE(wide.is<std::int64_t>());
  // Width is part of a value's identity, so a 5 of each width is unequal even though integer()
  // reads the same number from both.
  EXPECT_NE(narrow, wide);
  EXPECT_EQ(narrow.integer(), wide.integer());
}

TEST(StandardMessageCodec, EmptyMessageIsNull) {
  // Zero bytes are read as null, although encoding a null writes one byte, 0.
  EXPECT_TRUE(StandardMessageCodec::instance().decodeMessage({}).isNull());
}

TEST(StandardMessageCodec, MapEqualityIgnoresOrder) {
  EncodableMap a{{EncodableValue("a"), EncodableValue(1)}, {EncodableValue("b"), EncodableValue(2)}};
  EncodableMap b{{EncodableValue("b"), EncodableValue(2)}, {EncodableValue("a"), EncodableValue(1)}};
  // Has the same keys as the other two but another value for "a", so a comparison of keys alone
  // would be caught.
  EncodableMap c{{EncodableValue("b"), EncodableValue(2)}, {EncodableValue("a"), EncodableValue(3)}};
  EXPECT_EQ(EncodableValue(a), EncodableValue(b));
  EXPECT_NE(EncodableValue(a), EncodableValue(c));
}

// One expected byte string serves both directions: the value must encode to it, and it must decode
// to the value.
struct BytesCase {
  const char* name;
  EncodableValue value;
  QByteArray expected;
};

TEST(StandardMessageCodec, WritesTheExactWireForm) {
  // These lengths sit on both sides of each change in the size form. Up to 253 the size is one
  // byte; 254 to 65535 take the marker 254 and two bytes; from 65536 on it is 255 and four bytes.
  // Sizes are little-endian, so 65536 is written 0, 0, 1, 0.
  const QByteArray s253 = repeat('a', 253);
  const QByteArray s254 = repeat('a', 254);
  const QByteArray s65535 = repeat('a', 65535);
  const QByteArray s65536 = repeat('a', 65536);
  // Sizes of texts count UTF-8 bytes, so "é" has size 2. Typed lists pad after the size: the int32
  // list has its type and size at offsets 0 and 1, so two zero bytes bring its items to offset 4.
  // An empty int64 list still pads from 2 to 8.
  const std::vector<BytesCase> cases = {
      {"null", EncodableValue(), bytes({0})},
      {"true", true, bytes({1})},
      {"false", false, bytes({2})},
      {"int32", std::int32_t{-2}, bytes({3, 0xfe, 0xff, 0xff, 0xff})},
      {"int64", std::int64_t{0x0102030405060708}, bytes({4, 8, 7, 6, 5, 4, 3, 2, 1})},
      // Type byte at 0, padding to offset 8, then the value.
      {"float64 padded", 1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      // Inside a list the double starts at offset 3, so 5 bytes of padding.
      {"float64 in list", EncodableList{1.0},
       bytes({12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"string", QStringLiteral("é"), bytes({7, 2, 0xc3, 0xa9})},
      {"size 253", QString::fromLatin1(s253), bytes({7, 253}) + s253},
      {"size 254", QString::fromLatin1(s254), bytes({7, 254, 254, 0}) + s254},
      {"size 65535", QString::fromLatin1(s65535), bytes({7, 254, 0xff, 0xff}) + s65535},
      {"size 65536", QString::fromLatin1(s65536), bytes({7, 255, 0, 0, 1, 0}) + s65536},
      {"uint8 list", std::vector<std::uint8_t>{9, 8}, bytes({8, 2, 9, 8})},
      {"int32 list aligned to 4", std::vector<std::int32_t>{1, -1}, bytes({9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
      {"int64 list aligned to 8", std::vector<std::int64_t>{1}, bytes({10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"float64 list aligned to 8", std::vector<double>{2.0}, bytes({11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"float32 list aligned to 4", std::vector<float>{1.0f}, bytes({14, 1, 0, 0, 0, 0, 0x80, 0x3f})},
      {"empty typed list is still aligned", std::vector<std::int64_t>{}, bytes({10, 0, 0, 0, 0, 0, 0, 0})},
      {"list", EncodableList{EncodableValue(), true}, bytes({12, 2, 0, 1})},
      {"map keeps order", EncodableMap{{EncodableValue("b"), EncodableValue()}, {EncodableValue("a"), true}},
       bytes({13, 2, 7, 1, 'b', 0, 7, 1, 'a', 1})},
  };
  const auto& codec = StandardMessageCodec::instance();
  for (const auto& c : cases) {
    // Compared as spaced hex so that a mismatch prints readable bytes.
    EXPECT_EQ(codec.encodeMessage(c.value).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString()) << c.name;
    // Map equality ignores order, so only the encoding check above proves that entries keep
    // theirs.
    EXPECT_EQ(codec.decodeMessage(c.expected), c.value) << c.name;
  }
}

// A leading U+FEFF is text, not a byte-order mark: it goes out and comes back.
TEST(StandardMessageCodec, TextsComeBackExactlyAsSent) {
  const QString bom(QChar(0xFEFF));
  // Covers the mark alone, first, doubled, before a long text and last. The long one takes 3 + 300
  // = 303 bytes, which needs the size form with marker 254.
  const QString texts[] = {bom, bom + QStringLiteral("a"), bom + bom, bom + QString(300, u'x'), QStringLiteral("a") + bom};
  const auto& codec = StandardMessageCodec::instance();
  for (const QString& text : texts) {
    EXPECT_EQ(codec.decodeMessage(codec.encodeMessage(text)), EncodableValue(text)) << text.size();
    // The same text is used as a key and inside a nested list, so both places must keep the mark.
    const EncodableValue inMap = EncodableMap{{text, EncodableList{text}}};
    EXPECT_EQ(codec.decodeMessage(codec.encodeMessage(inMap)), inMap);
    EXPECT_EQ(textFromUtf8(text.toStdString()), text);
  }
  EXPECT_EQ(codec.decodeMessage(bytes({7, 4, 0xef, 0xbb, 0xbf, 'a'})), EncodableValue(bom + QStringLiteral("a")));
  // The constructor from a C string must keep the mark as well.
  EXPECT_EQ(EncodableValue("\xEF\xBB\xBF"), EncodableValue(bom));
}

TEST(StandardMessageCodec, TruncationAtAnyPositionFailsCleanly) {
  const auto& codec = StandardMessageCodec::instance();
  const QByteArray full = codec.encodeMessage(everyType());
  // Starts at 1 because empty input is a valid null. The outer list states its count up front, so
  // each shorter prefix leaves an element missing or cut.
  for (qsizetype length = 1; length < full.size(); ++length) {
    // A copy of exactly `length` bytes, so the sanitizer sees any read past the end.
    const QByteArray cut(full.constData(), length);
    EXPECT_THROW(codec.decodeMessage(cut), CodecError) << "length " << length;
  }
}

TEST(StandardMessageCodec, RejectsMalformedInput) {
  // The oversized counts must be checked against the bytes that remain. In the int64 case
  // 0x1fffffff items of 8 bytes would need 4294967288 bytes, while 6 are left after padding. The
  // float32 case announces two items and holds one. In the UTF-8 case 0xc3 opens a two-byte
  // sequence that 0x28 cannot continue.
  const struct {
    const char* name;
    QByteArray input;
  } cases[] = {
      {"unknown type byte", bytes({5})},
      {"custom type in the standard codec", bytes({130, 0})},
      {"trailing bytes", bytes({0, 0})},
      {"invalid UTF-8", bytes({7, 2, 0xc3, 0x28})},
      {"string larger than the rest", bytes({7, 255, 0xff, 0xff, 0xff, 0xff, 'a'})},
      {"list larger than the rest", bytes({12, 255, 0xff, 0xff, 0xff, 0xff, 0})},
      {"map larger than the rest", bytes({13, 254, 0xff, 0xff, 0, 0})},
      {"int64 list larger than the rest", bytes({10, 255, 0xff, 0xff, 0xff, 0x1f, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"float32 list larger than the rest", bytes({14, 2, 0, 0, 0, 0, 0x80, 0x3f})},
      {"size marker cut", bytes({7, 254, 1})},
      {"padding cut", bytes({6, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(StandardMessageCodec::instance().decodeMessage(c.input), CodecError) << c.name;
  }
}

TEST(StandardMessageCodec, BoundsNestingDepth) {
  const auto& codec = StandardMessageCodec::instance();
  // Builds one-item lists around a null: nested(2) gives 12, 1, 12, 1, 0.
  auto nested = [](int lists) {
    QByteArray out;
    for (int i = 0; i < lists; ++i) out.append(bytes({12, 1}));
    out.append('\0');
    return out;
  };
  // The innermost null is the 64th value being read.
  EXPECT_NO_THROW(codec.decodeMessage(nested(StandardMessageCodec::kMaxDepth - 1)));
  // One more list makes the null the 65th value, just past the limit.
  EXPECT_THROW(codec.decodeMessage(nested(StandardMessageCodec::kMaxDepth)), CodecError);
  // Far deeper than any stack would take.
  EXPECT_THROW(codec.decodeMessage(nested(200000)), CodecError);
}

TEST(StandardMessageCodec, RandomBytesNeverCrash) {
  // The fixed seed makes each run try the same inputs, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 48);
  const auto& codec = StandardMessageCodec::instance();
  int decoded = 0;
  // Odd rounds draw from all 256 byte values. Even rounds reduce them to 0 to 14, the range in
  // which the standard type bytes lie.
  for (int round = 0; round < 20000; ++round) {
    QByteArray input(length(random), '\0');
    // Bias towards real type bytes so the decoder gets past the first byte often.
    for (auto& c : input) c = static_cast<char>(byte(random) % (round % 2 ? 256 : 15));
    // Only CodecError is an accepted failure; another exception would escape and fail the test.
    try {
      codec.decodeMessage(input);
      ++decoded;
    } catch (const CodecError&) {
    }
  }
  // Guards against a run in which all inputs were rejected and the success path was never taken.
  EXPECT_GT(decoded, 0);
}

TEST(CustomCodec, WritesIntegersWideAndCustomValuesThroughTheHook) {
  const TestCustomCodec codec;
  // This codec writes an int32 as type 4 with eight bytes, where the standard one uses type 3 with
  // four.
  EXPECT_EQ(codec.encodeMessage(std::int32_t{1}), bytes({4, 1, 0, 0, 0, 0, 0, 0, 0}));
  // After the custom type byte 130 comes the state's index as an ordinary value, so it is widened
  // too: 4, then 3 in eight bytes.
  EXPECT_EQ(codec.encodeMessage(CustomEncodableValue::of(TestState::waiting)),
            bytes({130, 4, 3, 0, 0, 0, 0, 0, 0, 0}));
  // Nested values go through the subclass too.
  EXPECT_EQ(codec.encodeMessage(EncodableList{std::int32_t{2}}), bytes({12, 1, 4, 2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CustomCodec, RoundTripsNestedCustomValues) {
  const TestCustomCodec codec;
  // Filled and absent fields are mixed, so an absent one must keep its place for the later ones to
  // land correctly.
  TestSnapshot snapshot{TestState::connected, QStringLiteral("k"), QStringLiteral("Server"), std::nullopt,
                        std::nullopt,        std::int64_t{-7},   std::nullopt};
  // The text after the snapshot shows that reading the record stops exactly at its end.
  const EncodableValue value = EncodableList{CustomEncodableValue::of(snapshot), EncodableValue("x")};
  const EncodableValue back = codec.decodeMessage(codec.encodeMessage(value));
  EXPECT_EQ(back, value);
  const auto* decoded = back.as<EncodableList>()[0].as<CustomEncodableValue>().get<TestSnapshot>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, snapshot);
  // Asking for another type than the one stored gives a null pointer, not an exception.
  EXPECT_EQ(back.as<EncodableList>()[0].as<CustomEncodableValue>().get<TestState>(), nullptr);
}

TEST(CustomCodec, ReadsEitherIntegerWidthAndRejectsBadPayloads) {
  const TestCustomCodec codec;
  // The index arrives here as a four-byte int32, which must be read although this codec writes
  // eight bytes.
  EXPECT_EQ(codec.decodeMessage(bytes({130, 3, 2, 0, 0, 0})), EncodableValue(CustomEncodableValue::of(TestState::connected)));
  // A null payload is allowed for type 130 and gives a plain null, while the record type 138 below
  // rejects it.
  EXPECT_TRUE(codec.decodeMessage(bytes({130, 0})).isNull());
  EXPECT_THROW(codec.decodeMessage(bytes({130, 3, 9, 0, 0, 0})), CodecError);  // index out of range
  EXPECT_THROW(codec.decodeMessage(bytes({138, 0})), CodecError);              // null record payload
  EXPECT_THROW(codec.decodeMessage(bytes({138, 12, 1, 0})), CodecError);       // field list too short
  // Custom nesting counts towards the depth limit.
  QByteArray deep;
  // Each 138 takes the value after it as its payload, so 100 in a row nest 100 deep.
  for (int i = 0; i < 100; ++i) deep.append(bytes({138}));
  EXPECT_THROW(codec.decodeMessage(deep), CodecError);
}

TEST(CustomCodec, StandardCodecRefusesCustomValues) {
  // The standard codec has no form for custom values and throws instead of writing something a
  // reader could not decode.
  EXPECT_THROW(StandardMessageCodec::instance().encodeMessage(CustomEncodableValue::of(TestState::idle)), CodecError);
}

TEST(StandardMethodCodec, EncodesCallsAndEnvelopes) {
  const auto& codec = StandardMethodCodec::instance();
  const QByteArray call = codec.encodeMethodCall({QStringLiteral("go"), EncodableList{std::int32_t{1}}});
  // The name and the arguments simply follow each other: 7, 2, 'g', 'o' is the text, and the rest
  // is a list holding an int32 1.
  EXPECT_EQ(call, bytes({7, 2, 'g', 'o', 12, 1, 3, 1, 0, 0, 0}));
  const MethodCall back = codec.decodeMethodCall(call);
  EXPECT_EQ(back.method, QStringLiteral("go"));
  EXPECT_EQ(back.arguments, EncodableValue(EncodableList{std::int32_t{1}}));

  EXPECT_EQ(codec.encodeSuccessEnvelope(true), bytes({0, 1}));
  // An error envelope is the flag 1, then code, message and details. A missing message is written
  // as null, so the last two bytes here are the message and the details.
  EXPECT_EQ(codec.encodeErrorEnvelope({QStringLiteral("e"), std::nullopt, EncodableValue()}),
            bytes({1, 7, 1, 'e', 0, 0}));

  const MethodResponse ok = codec.decodeEnvelope(bytes({0, 1}));
  EXPECT_EQ(ok.kind(), MethodResponse::Kind::success);
  EXPECT_EQ(ok.value(), EncodableValue(true));

  const MethodError error{QStringLiteral("vpn_conflict"), QStringLiteral("Disconnect first."), EncodableValue(std::int64_t{3})};
  const MethodResponse failed = codec.decodeEnvelope(codec.encodeErrorEnvelope(error));
  EXPECT_EQ(failed.kind(), MethodResponse::Kind::error);
  EXPECT_EQ(failed.error(), error);

  // An empty reply has no flag to read and means that nobody handled the call.
  EXPECT_EQ(codec.decodeEnvelope({}).kind(), MethodResponse::Kind::notImplemented);
}

TEST(StandardMethodCodec, RejectsMalformedEnvelopesAndCalls) {
  const auto& codec = StandardMethodCodec::instance();
  EXPECT_THROW(codec.decodeEnvelope(bytes({2, 0})), CodecError);              // unknown flag
  EXPECT_THROW(codec.decodeEnvelope(bytes({1, 0, 0, 0})), CodecError);        // code not text
  EXPECT_THROW(codec.decodeEnvelope(bytes({1, 7, 1, 'e', 1, 0})), CodecError);  // message not text
  EXPECT_THROW(codec.decodeEnvelope(bytes({0, 0, 0})), CodecError);           // trailing bytes
  EXPECT_THROW(codec.decodeEnvelope(bytes({1, 7, 1, 'e'})), CodecError);      // cut short
  EXPECT_THROW(codec.decodeMethodCall(bytes({3, 1, 0, 0, 0, 0})), CodecError);  // method not text
  // Arguments are required even when there are none to pass: a null has to be written as a final
  // 0.
  EXPECT_THROW(codec.decodeMethodCall(bytes({7, 1, 'm'})), CodecError);       // no arguments
}
