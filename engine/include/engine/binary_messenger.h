#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tovrin::engine {

namespace detail {
struct HandlerTable;
struct ReplyState;
}  // namespace detail

// Receives the reply to a sent message. An empty reply means nobody answered.
using BinaryReply = std::function<void(const QByteArray& reply)>;

// Handed to a message handler: answers the message once, from any thread; later calls are
// ignored. A reply that is dropped unanswered (handler gone, exception, forgotten) answers empty,
// so a sender never waits for ever.
class MessageReply {
 public:
  explicit MessageReply(std::shared_ptr<detail::ReplyState> state);
  void operator()(const QByteArray& reply) const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

using BinaryMessageHandler = std::function<void(const QByteArray& message, MessageReply reply)>;

// Identifies one handler registration, so its owner can remove it without removing a newer one.
using HandlerId = std::uint64_t;

// One side of the engine's message link: what one side sends reaches the handlers the other
// side registered for that channel. Every member is thread-safe. Handlers run on the thread of
// the context object they were registered with; replies run on the thread of the context the
// sender named, and never after that context was destroyed.
class BinaryMessenger {
 public:
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends and forgets.
  void send(const QString& channel, const QByteArray& message) const;
  // Sends; `reply` runs later on `replyContext`'s thread (this side's default context when null),
  // with empty bytes when the channel has no handler or the handler never answered. Nothing
  // runs if `replyContext` is destroyed first.
  void send(const QString& channel, const QByteArray& message, QObject* replyContext, BinaryReply reply) const;

  // Registers the handler for messages from the other side on `channel`, replacing any earlier
  // one; an empty handler removes it. The handler runs on `context`'s thread and is removed when
  // `context` is destroyed. Without a context the side's default context is used.
  HandlerId setMessageHandler(const QString& channel, BinaryMessageHandler handler);
  HandlerId setMessageHandler(const QString& channel, QObject* context, BinaryMessageHandler handler);
  // Removes the handler only while it is still the registration `id`.
  void clearMessageHandler(const QString& channel, HandlerId id);

  // Where handlers registered without a context run (the GUI thread or the platform thread).
  QObject* defaultContext() const { return defaultContext_; }

  // A sender for objects that may outlive the messenger (event sinks, worker threads).
  class WeakMessenger weak() const;

 private:
  friend class MessengerPair;
  BinaryMessenger(std::shared_ptr<detail::HandlerTable> own, std::shared_ptr<detail::HandlerTable> peer,
                  QObject* defaultContext);

  std::shared_ptr<detail::HandlerTable> own_;
  std::shared_ptr<detail::HandlerTable> peer_;
  QObject* defaultContext_;
};

// Acts like the messenger it came from while that lives; afterwards messages are dropped and
// replies are empty. A reply needs a context here: without one it is never delivered.
class WeakMessenger {
 public:
  WeakMessenger() = default;
  void send(const QString& channel, const QByteArray& message) const;
  void send(const QString& channel, const QByteArray& message, QObject* replyContext, BinaryReply reply) const;
  void clearMessageHandler(const QString& channel, HandlerId id) const;

 private:
  friend class BinaryMessenger;
  WeakMessenger(std::weak_ptr<detail::HandlerTable> own, std::weak_ptr<detail::HandlerTable> peer)
      : own_(std::move(own)), peer_(std::move(peer)) {}
  std::weak_ptr<detail::HandlerTable> own_;
  std::weak_ptr<detail::HandlerTable> peer_;
};

// The two sides of the engine's messenger: the application's and the platform's (plug-ins).
// The default contexts must outlive the pair.
class MessengerPair {
 public:
  MessengerPair(QObject* appContext, QObject* platformContext);
  ~MessengerPair();

  BinaryMessenger& app() { return *app_; }
  BinaryMessenger& platform() { return *platform_; }

 private:
  std::unique_ptr<BinaryMessenger> app_;
  std::unique_ptr<BinaryMessenger> platform_;
};

}  // namespace tovrin::engine
