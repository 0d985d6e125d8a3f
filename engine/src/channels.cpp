/*
 * Carries typed values over a BinaryMessenger, which moves byte arrays addressed by channel name.
 * Outgoing messages and calls are encoded and sent under the channel's name; incoming bytes pass
 * through decodingHandler, which gives the handler the decoded value plus a reply object that
 * encodes the answer. The closures handed to the messenger hold a pointer to the codec and not the
 * channel, so a channel object may go away while its handler stays registered, but the codec must
 * live on.
 */
#include "engine/basic_message_channel.h"
#include "engine/method_channel.h"

#include "engine_log.h"

namespace tovrin::engine {
namespace {

// Decodes each message before the handler sees it; bytes the codec cannot read are logged and
// answered empty, never handed on.
template <class Decode, class Handle>
BinaryMessageHandler decodingHandler(QString channel, const char* what, Decode decode, Handle handle) {
  return [channel = std::move(channel), what, decode = std::move(decode), handle = std::move(handle)](
             const QByteArray& bytes, MessageReply reply) {
    // Declared outside the try so that the handler runs after it: a CodecError thrown by the
    // handler itself is then not logged as a decoding failure, and the reply is not answered a
    // second time here.
    std::optional<decltype(decode(bytes))> decoded;
    try {
      decoded.emplace(decode(bytes));
    } catch (const CodecError& e) {
      qCWarning(lcEngine).noquote() << "Unable to decode" << what << "on channel" << channel << "-" << e.what();
      reply(QByteArray());
      return;
    }
    handle(*decoded, std::move(reply));
  };
}

}  // namespace

// ---- BasicMessageChannel ----

void ValueReply::operator()(const EncodableValue& value) const { reply_(codec_->encodeMessage(value)); }

BasicMessageChannel::BasicMessageChannel(BinaryMessenger& messenger, QString name, const StandardMessageCodec& codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

void BasicMessageChannel::send(const EncodableValue& message) const {
  messenger_.send(name_, codec_.encodeMessage(message));
}

void BasicMessageChannel::send(const EncodableValue& message, QObject* replyContext,
                               std::function<void(const ChannelReply&)> onReply) const {
  messenger_.send(name_, codec_.encodeMessage(message), replyContext,
                  [codec = &codec_, onReply = std::move(onReply)](const QByteArray& bytes) {
                    onReply(ChannelReply(bytes, *codec));
                  });
}

HandlerId BasicMessageChannel::setMessageHandler(ValueMessageHandler handler) const {
  return setMessageHandler(messenger_.defaultContext(), std::move(handler));
}

HandlerId BasicMessageChannel::setMessageHandler(QObject* context, ValueMessageHandler handler) const {
  // An empty handler goes to the messenger as null. Wrapped by decodingHandler it would become a
  // non-empty closure that decodes each message and then fails on calling an empty function.
  if (!handler) return messenger_.setMessageHandler(name_, context, nullptr);
  const StandardMessageCodec* codec = &codec_;
  return messenger_.setMessageHandler(
      name_, context,
      decodingHandler(
          name_, "message", [codec](const QByteArray& bytes) { return codec->decodeMessage(bytes); },
          [codec, handler = std::move(handler)](const EncodableValue& message, MessageReply reply) {
            handler(message, ValueReply(std::move(reply), *codec));
          }));
}

// ---- MethodChannel ----

void MethodResult::success(const EncodableValue& result) const { reply_(codec_->encodeSuccessEnvelope(result)); }

void MethodResult::error(const QString& code, const std::optional<QString>& message,
                         const EncodableValue& details) const {
  reply_(codec_->encodeErrorEnvelope(MethodError{code, message, details}));
}

// An empty reply is what decodeEnvelope reads as not implemented. A success envelope has at least
// a flag byte and a type byte, so the two cannot be confused; a call that could not be decoded
// gets the same empty answer.
void MethodResult::notImplemented() const { reply_(QByteArray()); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name, const StandardMethodCodec& codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments) const {
  messenger_.send(name_, codec_.encodeMethodCall({method, arguments}));
}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments, QObject* context,
                                 MethodResponseHandler onResponse) const {
  messenger_.send(name_, codec_.encodeMethodCall({method, arguments}), context,
                  [codec = &codec_, onResponse = std::move(onResponse)](const QByteArray& bytes) {
                    onResponse(readResponse(*codec, bytes));
                  });
}

// Turns a malformed envelope into an error response, so callers handle one result type and need no
// catch for CodecError. EventChannel reads its events through here too.
MethodResponse MethodChannel::readResponse(const StandardMethodCodec& codec, const QByteArray& bytes) {
  try {
    return codec.decodeEnvelope(bytes);
  } catch (const CodecError& e) {
    return MethodResponse::failure(
        MethodError{QString::fromLatin1(kMalformedReplyCode), QString::fromUtf8(e.what()), {}});
  }
}

HandlerId MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  return setMethodCallHandler(messenger_.defaultContext(), std::move(handler));
}

HandlerId MethodChannel::setMethodCallHandler(QObject* context, MethodCallHandler handler) const {
  // As for plain messages, emptiness is tested before the wrapping would hide it.
  if (!handler) return messenger_.setMessageHandler(name_, context, nullptr);
  const StandardMethodCodec* codec = &codec_;
  return messenger_.setMessageHandler(
      name_, context,
      decodingHandler(
          name_, "method call", [codec](const QByteArray& bytes) { return codec->decodeMethodCall(bytes); },
          [codec, handler = std::move(handler)](const MethodCall& call, MessageReply reply) {
            handler(call, MethodResult(std::move(reply), *codec));
          }));
}

}  // namespace tovrin::engine
