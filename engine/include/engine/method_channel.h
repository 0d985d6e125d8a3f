#pragma once

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

#include <functional>

namespace tovrin::engine {

// Answers one method call once, from any thread.
class MethodResult {
 public:
  MethodResult(MessageReply reply, const StandardMethodCodec& codec) : reply_(std::move(reply)), codec_(&codec) {}

  void success(const EncodableValue& result = {}) const;
  void error(const QString& code, const std::optional<QString>& message = std::nullopt,
             const EncodableValue& details = {}) const;
  void notImplemented() const;

 private:
  MessageReply reply_;
  const StandardMethodCodec* codec_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, const MethodResult& result)>;
using MethodResponseHandler = std::function<void(const MethodResponse& response)>;

// Method calls on one channel. Like BasicMessageChannel, a light handle over the messenger.
class MethodChannel {
 public:
  // A reply envelope the codec could not read reaches the caller as an error with this code.
  static constexpr const char* kMalformedReplyCode = "malformed-reply";

  MethodChannel(BinaryMessenger& messenger, QString name,
                const StandardMethodCodec& codec = StandardMethodCodec::instance());

  const QString& name() const { return name_; }

  // Decodes a reply envelope; one the codec cannot read becomes a kMalformedReplyCode error.
  static MethodResponse readResponse(const StandardMethodCodec& codec, const QByteArray& bytes);

  void invokeMethod(const QString& method, const EncodableValue& arguments = {}) const;
  // `onResponse` runs on `context`'s thread: success, error, or not implemented (also when no
  // handler is registered on the other side).
  void invokeMethod(const QString& method, const EncodableValue& arguments, QObject* context,
                    MethodResponseHandler onResponse) const;

  // A call that cannot be decoded is logged and answered "not implemented".
  HandlerId setMethodCallHandler(MethodCallHandler handler) const;
  HandlerId setMethodCallHandler(QObject* context, MethodCallHandler handler) const;

 private:
  BinaryMessenger& messenger_;
  QString name_;
  const StandardMethodCodec& codec_;
};

}  // namespace tovrin::engine
