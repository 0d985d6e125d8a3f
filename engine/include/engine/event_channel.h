#pragma once

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tovrin::engine {

// Sends the events of one listen to the listening side. Thread-safe. Goes quiet once that
// listen is cancelled or replaced, or the stream handler is removed, so a stale sink cannot
// reach a newer listener.
class EventSink {
 public:
  EventSink(WeakMessenger messenger, QString channel, const StandardMethodCodec& codec,
            std::shared_ptr<const std::atomic<bool>> active);

  void success(const EncodableValue& event) const;
  void error(const QString& code, const std::optional<QString>& message = std::nullopt,
             const EncodableValue& details = {}) const;
  void endOfStream() const;
  bool isActive() const { return active_->load(); }

 private:
  void send(const QByteArray& envelope) const;

  WeakMessenger messenger_;
  QString channel_;
  const StandardMethodCodec* codec_;
  std::shared_ptr<const std::atomic<bool>> active_;
};

// The producing side of an event channel. Both calls run on the channel's handler thread.
class StreamHandler {
 public:
  virtual ~StreamHandler();
  // A listen while already listening first cancels the earlier one. An error refuses the listen.
  virtual std::optional<MethodError> onListen(const EncodableValue& arguments, std::unique_ptr<EventSink> sink) = 0;
  virtual std::optional<MethodError> onCancel(const EncodableValue& arguments) = 0;
};

struct EventCallbacks {
  std::function<void(const EncodableValue& event)> onEvent;
  std::function<void(const MethodError& error)> onError;
  std::function<void()> onDone;
};

// One listen from the consuming side. Destroying it cancels.
class EventSubscription {
 public:
  struct State;
  explicit EventSubscription(std::shared_ptr<State> state);
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // Stops the callbacks at once and tells the producer; nothing runs afterwards.
  void cancel();
  bool isActive() const;

 private:
  std::shared_ptr<State> state_;
};

// A stream of events over "listen" and "cancel" method calls; events travel as envelopes,
// and an empty message ends the stream.
class EventChannel {
 public:
  // Code of the error a listener gets when the other side has no stream handler.
  static constexpr const char* kNoStreamHandlerCode = "no-stream-handler";

  EventChannel(BinaryMessenger& messenger, QString name,
               const StandardMethodCodec& codec = StandardMethodCodec::instance());

  const QString& name() const { return name_; }

  // Installs (or with null removes) the producer; the registration owns it.
  void setStreamHandler(std::unique_ptr<StreamHandler> handler) const;
  void setStreamHandler(QObject* context, std::unique_ptr<StreamHandler> handler) const;

  // Listens from this side; the callbacks run on `context`'s thread until cancelled, the stream
  // ends or `context` is destroyed. A refused listen reaches onError.
  std::unique_ptr<EventSubscription> listen(const EncodableValue& arguments, QObject* context,
                                            EventCallbacks callbacks) const;

 private:
  BinaryMessenger& messenger_;
  QString name_;
  const StandardMethodCodec& codec_;
};

}  // namespace tovrin::engine
