/*
 * Carries messages between the two sides of the engine by looking up the receiver's handler and
 * running it on the thread it was registered for. A send searches the peer's handler table, posts
 * the handler to its thread, and passes it a shared reply state that posts the answer back to the
 * sender's context. Both sides share the two tables, each guarded by its own mutex, and handlers
 * run with no table locked. Registrations carry ids, so a late cleanup or an in-flight message can
 * tell whether its handler is still the current one.
 */
#include "engine/binary_messenger.h"

#include "engine_log.h"
#include "thread_hop.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace tovrin::engine {

Q_LOGGING_CATEGORY(lcEngine, "tovrin.engine")
namespace detail {

// Handler and hop are shared pointers so that dispatch can copy them under the lock and keep using
// them after the entry is replaced or erased.
struct HandlerEntry {
  HandlerId id = 0;
  std::shared_ptr<const BinaryMessageHandler> handler;
  std::shared_ptr<ThreadHop> hop;
  QMetaObject::Connection cleanup;
};

struct HandlerTable {
  std::mutex mutex;
  QHash<QString, HandlerEntry> entries;
  // Starts at 1, so the 0 that setMessageHandler returns for a removal matches no registration.
  HandlerId nextId = 1;

  ~HandlerTable() {
    for (const auto& entry : std::as_const(entries)) QObject::disconnect(entry.cleanup);
  }

  void clear(const QString& channel, HandlerId id) {
    // Declared outside the locked block: the handler's captures may be destroyed with it, and
    // their destructors could call back into this non-recursive mutex.
    HandlerEntry removed;
    {
      std::lock_guard lock(mutex);
      auto it = entries.find(channel);
      // With id 4 now registered, a late clear for id 3 stops here and leaves the newer handler in
      // place.
      if (it == entries.end() || it->id != id) return;
      removed = std::move(*it);
      entries.erase(it);
    }
    QObject::disconnect(removed.cleanup);
  }
};

struct ReplyState {
  std::unique_ptr<ThreadHop> hop;
  BinaryReply callback;
  std::atomic<bool> done{false};

  ReplyState() = default;
  ReplyState(QObject* context, BinaryReply reply) {
    // Without both a context and a callback there is no hop, and deliver then has nothing to post.
    if (context != nullptr && reply) {
      hop = std::make_unique<ThreadHop>(context);
      callback = std::move(reply);
    }
  }
  // Runs when the last holder lets go; after a real answer, done is already set and this does
  // nothing.
  ~ReplyState() { deliver({}); }

  void deliver(const QByteArray& bytes) {
    // The exchange lets one caller through even when two threads answer together, so the callback
    // is moved out once.
    if (done.exchange(true) || !hop) return;
    hop->post([callback = std::move(callback), bytes] { callback(bytes); });
  }
};

namespace {

void dispatch(const std::shared_ptr<HandlerTable>& table, const QString& channel, const QByteArray& message,
              std::shared_ptr<ReplyState> reply) {
  if (!table) {
    reply->deliver({});
    return;
  }
  std::shared_ptr<const BinaryMessageHandler> handler;
  std::shared_ptr<ThreadHop> hop;
  HandlerId id = 0;
  {
    std::lock_guard lock(table->mutex);
    auto it = table->entries.constFind(channel);
    if (it == table->entries.constEnd()) {
      reply->deliver({});
      return;
    }
    handler = it->handler;
    hop = it->hop;
    id = it->id;
  }
  // If the handler's context is gone the task is dropped, and with it the last reference to
  // the reply, which then answers empty.
  hop->post([weak = std::weak_ptr(table), channel, message, reply, handler, id] {
    auto table = weak.lock();
    if (!table) return;
    bool current = false;
    {
      // Locked for the check alone, so the handler can send or register on this same table.
      std::lock_guard lock(table->mutex);
      auto it = table->entries.constFind(channel);
      current = it != table->entries.constEnd() && it->id == id;
    }
    if (!current) {
      // Replaced or removed while the message was on its way: the current state decides.
      dispatch(table, channel, message, reply);
      return;
    }
    // Exceptions must not escape into Qt's event loop. Unless the handler answered or kept a copy
    // of the reply, the sender then gets an empty one.
    try {
      (*handler)(message, MessageReply(reply));
    } catch (const std::exception& e) {
      qCWarning(lcEngine) << "Handler on channel" << channel << "threw:" << e.what();
    } catch (...) {
      qCWarning(lcEngine) << "Handler on channel" << channel << "threw";
    }
  });
}

}  // namespace
}  // namespace detail

MessageReply::MessageReply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

void MessageReply::operator()(const QByteArray& reply) const {
  if (state_) state_->deliver(reply);
}

BinaryMessenger::BinaryMessenger(std::shared_ptr<detail::HandlerTable> own, std::shared_ptr<detail::HandlerTable> peer,
                                 QObject* defaultContext)
    : own_(std::move(own)), peer_(std::move(peer)), defaultContext_(defaultContext) {}

void BinaryMessenger::send(const QString& channel, const QByteArray& message) const {
  // This reply state has no hop, so whatever the handler answers is discarded.
  detail::dispatch(peer_, channel, message, std::make_shared<detail::ReplyState>());
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, QObject* replyContext,
                           BinaryReply reply) const {
  QObject* context = replyContext != nullptr ? replyContext : defaultContext_;
  detail::dispatch(peer_, channel, message, std::make_shared<detail::ReplyState>(context, std::move(reply)));
}

HandlerId BinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
  return setMessageHandler(channel, defaultContext_, std::move(handler));
}

HandlerId BinaryMessenger::setMessageHandler(const QString& channel, QObject* context, BinaryMessageHandler handler) {
  // Keeps the replaced entry alive until the locks are released, so the old handler is not
  // destroyed under the mutex.
  detail::HandlerEntry previous;
  HandlerId id = 0;
  if (!handler || context == nullptr) {
    std::lock_guard lock(own_->mutex);
    auto it = own_->entries.find(channel);
    if (it != own_->entries.end()) {
      previous = std::move(*it);
      own_->entries.erase(it);
    }
  } else {
    detail::HandlerEntry entry;
    entry.handler = std::make_shared<const BinaryMessageHandler>(std::move(handler));
    entry.hop = std::make_shared<detail::ThreadHop>(context);
    {
      std::lock_guard lock(own_->mutex);
      id = own_->nextId++;
      entry.id = id;
      auto it = own_->entries.find(channel);
      if (it != own_->entries.end()) previous = std::move(*it);
      own_->entries.insert(channel, entry);
    }
    // Outside the lock: `destroyed` may fire on another thread that is already waiting for it.
    auto cleanup = QObject::connect(context, &QObject::destroyed,
                                    [weak = std::weak_ptr(own_), channel, id] {
                                      if (auto table = weak.lock()) table->clear(channel, id);
                                    });
    std::lock_guard lock(own_->mutex);
    auto it = own_->entries.find(channel);
    // Another thread may have replaced this registration between the two locks. If 5 was just
    // connected but 6 is in the table, storing the connection would overwrite the one belonging to
    // 6, so 5 drops its own.
    if (it != own_->entries.end() && it->id == id) {
      it->cleanup = cleanup;
    } else {
      QObject::disconnect(cleanup);
    }
  }
  QObject::disconnect(previous.cleanup);
  return id;
}

void BinaryMessenger::clearMessageHandler(const QString& channel, HandlerId id) { own_->clear(channel, id); }

WeakMessenger BinaryMessenger::weak() const { return WeakMessenger(own_, peer_); }

void WeakMessenger::send(const QString& channel, const QByteArray& message) const {
  detail::dispatch(peer_.lock(), channel, message, std::make_shared<detail::ReplyState>());
}

void WeakMessenger::send(const QString& channel, const QByteArray& message, QObject* replyContext,
                         BinaryReply reply) const {
  // There is no fallback to a default context here, unlike BinaryMessenger::send. Once the table
  // has expired, dispatch receives null and answers empty.
  detail::dispatch(peer_.lock(), channel, message,
                   std::make_shared<detail::ReplyState>(replyContext, std::move(reply)));
}

void WeakMessenger::clearMessageHandler(const QString& channel, HandlerId id) const {
  if (auto table = own_.lock()) table->clear(channel, id);
}

MessengerPair::MessengerPair(QObject* appContext, QObject* platformContext) {
  auto appTable = std::make_shared<detail::HandlerTable>();
  auto platformTable = std::make_shared<detail::HandlerTable>();
  // The tables are crossed: what the app side sends is looked up in platformTable, where the
  // platform side registers, and the reverse.
  app_.reset(new BinaryMessenger(appTable, platformTable, appContext));
  platform_.reset(new BinaryMessenger(platformTable, appTable, platformContext));
}

MessengerPair::~MessengerPair() = default;

}  // namespace tovrin::engine
