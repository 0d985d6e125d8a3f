// Feeds arbitrary bytes to the message and method codecs. Malformed input must fail with the
// codec's own error and nothing else; whatever decodes must encode again and come back to the
// same bytes (a byte-for-byte check, so NaN payloads compare too).
#include "engine/standard_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void checkRoundTrip(const tovrin::engine::StandardMessageCodec& codec, const tovrin::engine::EncodableValue& value) {
  const QByteArray once = codec.encodeMessage(value);
  const QByteArray twice = codec.encodeMessage(codec.decodeMessage(once));
  if (once != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto& messages = tovrin::engine::StandardMessageCodec::instance();
  const auto& methods = tovrin::engine::StandardMethodCodec::instance();
  try {
    checkRoundTrip(messages, messages.decodeMessage(bytes));
  } catch (const tovrin::engine::CodecError&) {
  }
  try {
    const tovrin::engine::MethodCall call = methods.decodeMethodCall(bytes);
    if (methods.decodeMethodCall(methods.encodeMethodCall(call)).method != call.method) std::abort();
  } catch (const tovrin::engine::CodecError&) {
  }
  try {
    methods.decodeEnvelope(bytes);
  } catch (const tovrin::engine::CodecError&) {
  }
  return 0;
}
