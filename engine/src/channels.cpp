#include "engine/basic_message_channel.h"
#include "engine/method_channel.h"

#include "engine_log.h"

namespace engine {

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
  if (!handler) return messenger_.setMessageHandler(name_, context, nullptr);
  return messenger_.setMessageHandler(
      name_, context,
      [name = name_, codec = &codec_, handler = std::move(handler)](const QByteArray& bytes, MessageReply reply) {
        EncodableValue message;
        try {
          message = codec->decodeMessage(bytes);
        } catch (const CodecError& e) {
          qCWarning(lcEngine).noquote() << "Unable to decode message on channel" << name << "-" << e.what();
          reply(QByteArray());
          return;
        }
        handler(message, ValueReply(std::move(reply), *codec));
      });
}

// ---- MethodChannel ----

void MethodResult::success(const EncodableValue& result) const { reply_(codec_->encodeSuccessEnvelope(result)); }

void MethodResult::error(const QString& code, const std::optional<QString>& message,
                         const EncodableValue& details) const {
  reply_(codec_->encodeErrorEnvelope(MethodError{code, message, details}));
}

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
                    MethodResponse response;
                    try {
                      response = codec->decodeEnvelope(bytes);
                    } catch (const CodecError& e) {
                      response = MethodResponse::failure(
                          MethodError{QString::fromLatin1(kMalformedReplyCode), QString::fromUtf8(e.what()), {}});
                    }
                    onResponse(response);
                  });
}

HandlerId MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  return setMethodCallHandler(messenger_.defaultContext(), std::move(handler));
}

HandlerId MethodChannel::setMethodCallHandler(QObject* context, MethodCallHandler handler) const {
  if (!handler) return messenger_.setMessageHandler(name_, context, nullptr);
  return messenger_.setMessageHandler(
      name_, context,
      [name = name_, codec = &codec_, handler = std::move(handler)](const QByteArray& bytes, MessageReply reply) {
        MethodCall call;
        try {
          call = codec->decodeMethodCall(bytes);
        } catch (const CodecError& e) {
          qCWarning(lcEngine).noquote() << "Unable to decode method call on channel" << name << "-" << e.what();
          reply(QByteArray());
          return;
        }
        handler(call, MethodResult(std::move(reply), *codec));
      });
}

}  // namespace engine
