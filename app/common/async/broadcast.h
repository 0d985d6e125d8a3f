#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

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
// With `distinct`, a value equal to the last one delivered is dropped. Single-threaded.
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

  Subscription listen(ValueListener onValue, ErrorListener onError = {}) {
    const auto id = core_->nextId++;
    const bool first = core_->listeners.empty();
    core_->listeners.emplace(id, Listener{std::move(onValue), std::move(onError)});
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
    auto core = core_;
    if (core->options.distinct) {
      if (core->last && *core->last == value) return;
      core->last = value;
    }
    // Copy the ids: a listener may cancel itself or others while we deliver.
    for (auto id : ids()) {
      auto it = core->listeners.find(id);
      if (it != core->listeners.end() && it->second.onValue) {
        auto fn = it->second.onValue;
        fn(value);
      }
    }
  }

  void addError(std::exception_ptr error) {
    auto core = core_;
    for (auto id : ids()) {
      auto it = core->listeners.find(id);
      if (it != core->listeners.end() && it->second.onError) {
        auto fn = it->second.onError;
        fn(error);
      }
    }
  }

  bool hasListeners() const { return !core_->listeners.empty(); }
  std::size_t listenerCount() const { return core_->listeners.size(); }

 private:
  struct Listener {
    ValueListener onValue;
    ErrorListener onError;
  };
  struct Core {
    Options options;
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t nextId = 1;
    std::optional<T> last;
  };

  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    out.reserve(core_->listeners.size());
    for (const auto& [id, _] : core_->listeners) out.push_back(id);
    return out;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace tovrin
