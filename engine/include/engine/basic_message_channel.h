#pragma once

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

#include <functional>

namespace tovrin::engine {

// A reply as it came back: empty when nobody answered; otherwise decoded on demand, so the caller
// sees the codec's own failure for bytes it cannot read.
class ChannelReply {
 public:
  ChannelReply(QByteArray bytes, const StandardMessageCodec& codec) : bytes_(std::move(bytes)), codec_(&codec) {}

  bool isEmpty() const { return bytes_.isEmpty(); }
  // Throws CodecError for malformed bytes; null for an empty reply.
  EncodableValue value() const { return codec_->decodeMessage(bytes_); }
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
  const StandardMessageCodec* codec_;
};

// Answers one message once, from any thread.
class ValueReply {
 public:
  ValueReply(MessageReply reply, const StandardMessageCodec& codec) : reply_(std::move(reply)), codec_(&codec) {}
  void operator()(const EncodableValue& value) const;
  // Answers with no message, which the sender sees as "nobody answered".
  void empty() const { reply_(QByteArray()); }

 private:
  MessageReply reply_;
  const StandardMessageCodec* codec_;
};

using ValueMessageHandler = std::function<void(const EncodableValue& message, const ValueReply& reply)>;

// Values on one channel in a message codec. The channel object is a light handle: a handler
// stays registered after it is gone, and replies never refer to it. The codec must outlive
// every registration and every pending reply (codecs are process-wide constants).
class BasicMessageChannel {
 public:
  BasicMessageChannel(BinaryMessenger& messenger, QString name,
                      const StandardMessageCodec& codec = StandardMessageCodec::instance());

  const QString& name() const { return name_; }

  // Throws CodecError when the message cannot be encoded.
  void send(const EncodableValue& message) const;
  void send(const EncodableValue& message, QObject* replyContext, std::function<void(const ChannelReply&)> onReply) const;

  // A message that cannot be decoded never reaches the handler: it is logged and answered empty.
  HandlerId setMessageHandler(ValueMessageHandler handler) const;
  HandlerId setMessageHandler(QObject* context, ValueMessageHandler handler) const;

 private:
  BinaryMessenger& messenger_;
  QString name_;
  const StandardMessageCodec& codec_;
};

}  // namespace tovrin::engine
