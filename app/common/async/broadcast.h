#pragma once

#include "common/async/boundary.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>

namespace tovrin {

// Cancels its listener when destroyed or on cancel().
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool isActive() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// A multi-listener stream of values where listening and cancelling must be observed: the first
// listener triggers `onListen` (lazy subscription upstream), the last cancel triggers `onCancel`.
// With `distinct`, a value equal to the last one delivered is dropped. A listener's failure is
// reported as one of the place that listened; the value still reaches the others, and the one who
// added it never sees it. Single-threaded.
template <class T>
class Broadcast {
 public:
  using ValueListener = std::function<void(const T&)>;
  using ErrorListener = std::function<void(std::exception_ptr)>;

  struct Options {
    bool distinct = false;
    std::function<void()> onListen;
    std::function<void()> onCancel;
  };

  Broadcast() : core_(std::make_shared<Core>()) {}
  explicit Broadcast(Options options) : Broadcast() { core_->options = std::move(options); }

  Subscription listen(ValueListener onValue, ErrorListener onError = {},
                      std::source_location where = std::source_location::current()) {
    const auto id = core_->nextId++;
    const bool first = core_->listeners.empty();
    core_->listeners.emplace(id, std::make_shared<const Listener>(Listener{std::move(onValue), std::move(onError), where}));
    if (first && core_->options.onListen) core_->options.onListen();
    std::weak_ptr<Core> weak = core_;
    return Subscription([weak, id]() {
      auto core = weak.lock();
      if (!core || core->listeners.erase(id) == 0) return;
      if (core->listeners.empty()) {
        core->last.reset();
        if (core->options.onCancel) core->options.onCancel();
      }
    });
  }

  void add(const T& value) {
    if (core_->options.distinct) {
      if (core_->last && *core_->last == value) return;
      core_->last = value;
    }
    deliver([&value](const Listener& l) {
      if (l.onValue) guardedCall(CallbackSite{"stream listener", l.where}, [&] { l.onValue(value); });
    });
  }

  void addError(std::exception_ptr error) {
    deliver([&error](const Listener& l) {
      if (l.onError) guardedCall(CallbackSite{"stream error listener", l.where}, [&] { l.onError(error); });
    });
  }

  bool hasListeners() const { return !core_->listeners.empty(); }
  std::size_t listenerCount() const { return core_->listeners.size(); }

 private:
  struct Listener {
    ValueListener onValue;
    ErrorListener onError;
    std::source_location where;
  };
  struct Core {
    Options options;
    // Shared, so that a listener that cancels itself (or another) while it runs stays whole
    // until it returns.
    std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners;
    std::uint64_t nextId = 1;
    std::optional<T> last;
  };

  // Calls `each` for the listeners present now, in listening order: one that listens during the
  // delivery waits for the next value, one cancelled before its turn gets nothing.
  template <class Each>
  void deliver(const Each& each) {
    const auto core = core_;
    const std::uint64_t end = core->nextId;
    for (auto it = core->listeners.begin(); it != core->listeners.end() && it->first < end;) {
      const std::uint64_t id = it->first;
      const std::shared_ptr<const Listener> listener = it->second;
      each(*listener);
      it = core->listeners.upper_bound(id);
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace tovrin
