/*
 * Runs event streams over a method channel: the consumer calls listen, the producer's
 * StreamHandler gets an EventSink, and events travel back as result envelopes on the same channel
 * name until an empty message or a cancel call ends the stream. Each end keeps an atomic flag: the
 * producer's silences its sink, the consumer's silences its callbacks, so messages still under way
 * after the end are dropped. The consumer must keep the EventSubscription that listen returns,
 * since destroying it cancels.
 */
#include "engine/event_channel.h"

#include "engine/method_channel.h"
#include "engine_log.h"

namespace tovrin::engine {
namespace {

const QString kListenMethod = QStringLiteral("listen");
const QString kCancelMethod = QStringLiteral("cancel");

// The producer's registration: one listen at a time, its sink switched off when it ends.
struct StreamRegistration {
  std::unique_ptr<StreamHandler> handler;
  // Null while nobody listens. The EventSink holds the same flag, and each listen makes a new one,
  // so a sink kept from an earlier listen stays silent when a later one starts.
  std::shared_ptr<std::atomic<bool>> sinkActive;

  // When the closure owning the registration goes, a sink the producer still holds falls silent;
  // onCancel is not called.
  ~StreamRegistration() { stopSink(); }

  bool listening() const { return sinkActive && sinkActive->load(); }
  void stopSink() {
    if (sinkActive) sinkActive->store(false);
    sinkActive.reset();
  }
};

}  // namespace

EventSink::EventSink(WeakMessenger messenger, QString channel, const StandardMethodCodec& codec,
                     std::shared_ptr<const std::atomic<bool>> active)
    : messenger_(std::move(messenger)), channel_(std::move(channel)), codec_(&codec), active_(std::move(active)) {}

void EventSink::success(const EncodableValue& event) const { send(codec_->encodeSuccessEnvelope(event)); }

void EventSink::error(const QString& code, const std::optional<QString>& message, const EncodableValue& details) const {
  send(codec_->encodeErrorEnvelope(MethodError{code, message, details}));
}

void EventSink::endOfStream() const { send(QByteArray()); }

void EventSink::send(const QByteArray& envelope) const {
  if (!active_->load()) return;
  messenger_.send(channel_, envelope);
}

StreamHandler::~StreamHandler() = default;

struct EventSubscription::State {
  WeakMessenger messenger;
  QString channel;
  const StandardMethodCodec* codec = nullptr;
  HandlerId handlerId = 0;
  EncodableValue arguments;
  EventCallbacks callbacks;
  std::atomic<bool> active{true};

  // Ends the subscription once: no callback after this, and the producer is told.
  bool finish() {
    // The exchange lets one caller through, so a cancel racing with the end of the stream sends
    // the cancel call once, and onDone runs at most once.
    if (!active.exchange(false)) return false;
    messenger.clearMessageHandler(channel, handlerId);
    messenger.send(channel, codec->encodeMethodCall({kCancelMethod, arguments}));
    return true;
  }
};

EventSubscription::EventSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
EventSubscription::~EventSubscription() { cancel(); }
void EventSubscription::cancel() { state_->finish(); }
bool EventSubscription::isActive() const { return state_->active.load(); }

EventChannel::EventChannel(BinaryMessenger& messenger, QString name, const StandardMethodCodec& codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

void EventChannel::setStreamHandler(std::unique_ptr<StreamHandler> handler) const {
  setStreamHandler(messenger_.defaultContext(), std::move(handler));
}

void EventChannel::setStreamHandler(QObject* context, std::unique_ptr<StreamHandler> handler) const {
  MethodChannel methods(messenger_, name_, codec_);
  if (!handler) {
    methods.setMethodCallHandler(context, nullptr);
    return;
  }
  auto registration = std::make_shared<StreamRegistration>();
  registration->handler = std::move(handler);
  methods.setMethodCallHandler(
      context, [registration, messenger = messenger_.weak(), name = name_, codec = &codec_](
                   const MethodCall& call, const MethodResult& result) {
        if (call.method == kListenMethod) {
          if (registration->listening()) {
            // A second listen without a cancel replaces the first. The old sink goes quiet before
            // onCancel, which gets null arguments and whose error is ignored.
            registration->stopSink();
            registration->handler->onCancel({});
          }
          auto active = std::make_shared<std::atomic<bool>>(true);
          // Set before onListen, so the sink already sends while onListen runs.
          registration->sinkActive = active;
          auto error = registration->handler->onListen(
              call.arguments, std::make_unique<EventSink>(messenger, name, *codec, active));
          if (error) {
            registration->stopSink();
            result.error(error->code, error->message, error->details);
          } else {
            result.success();
          }
        } else if (call.method == kCancelMethod) {
          // Also reached after a failed onListen, since that clears the flag.
          if (!registration->listening()) {
            result.error(QStringLiteral("error"), QStringLiteral("No active stream to cancel"));
            return;
          }
          registration->stopSink();
          auto error = registration->handler->onCancel(call.arguments);
          if (error) {
            result.error(error->code, error->message, error->details);
          } else {
            result.success();
          }
        } else {
          result.notImplemented();
        }
      });
}

std::unique_ptr<EventSubscription> EventChannel::listen(const EncodableValue& arguments, QObject* context,
                                                        EventCallbacks callbacks) const {
  auto state = std::make_shared<EventSubscription::State>();
  state->messenger = messenger_.weak();
  state->channel = name_;
  state->codec = &codec_;
  state->arguments = arguments;
  state->callbacks = std::move(callbacks);
  // The subscription owns the state; the closures hold it weakly and drop whatever arrives once it
  // is gone.
  std::weak_ptr<EventSubscription::State> weak = state;

  // The event handler goes in before the listen call, so events sent during onListen arrive.
  state->handlerId = messenger_.setMessageHandler(name_, context, [weak](const QByteArray& bytes, MessageReply reply) {
    reply(QByteArray());
    // The lock keeps the callbacks alive for the whole call, even if one of them destroys the
    // subscription.
    auto state = weak.lock();
    if (!state || !state->active.load()) return;
    if (bytes.isEmpty()) {
      // finish runs first: onDone then sees an inactive subscription, and the cancel call sent to
      // the producer leads to its onCancel, which clears its side of the stream.
      if (state->finish() && state->callbacks.onDone) state->callbacks.onDone();
      return;
    }
    const MethodResponse event = MethodChannel::readResponse(*state->codec, bytes);
    if (event.isSuccess()) {
      if (state->callbacks.onEvent) state->callbacks.onEvent(event.value());
    } else if (state->callbacks.onError) {
      state->callbacks.onError(event.error());
    }
  });

  MethodChannel(messenger_, name_, codec_)
      .invokeMethod(kListenMethod, arguments, context, [weak, name = name_](const MethodResponse& response) {
        auto state = weak.lock();
        // A successful listen needs no callback. A failed one is reported but leaves the
        // subscription active until it is cancelled or destroyed.
        if (!state || !state->active.load() || response.isSuccess() || !state->callbacks.onError) return;
        if (response.kind() == MethodResponse::Kind::error) {
          state->callbacks.onError(response.error());
        } else {
          // The kind left is notImplemented, which readResponse yields for an empty reply.
          state->callbacks.onError(MethodError{QString::fromLatin1(kNoStreamHandlerCode),
                                               QStringLiteral("No stream handler on channel ") + name,
                                               {}});
        }
      });
  return std::make_unique<EventSubscription>(std::move(state));
}

}  // namespace tovrin::engine
