#pragma once

#include "state_sink.h"

#include "engine/event_channel.h"
#include "engine/plugin_registrar.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tovrin::corvel_native {

// Carries states from any thread to the state event channel's listener on the platform thread.
// Shared by the manager (as its sink) and the channel's stream handler, so neither can outlive
// the other's use of it.
class StateEventRelay final : public StateSink,
                              public std::enable_shared_from_this<StateEventRelay> {
 public:
  // Records the state as the last one and posts it to the platform thread; states posted from
  // one thread arrive in order. Without a task runner only the last state is kept.
  void emitState(VpnManagerState state) override;
  // On the platform thread: hands the state to the listener, if any.
  void emitStateOnPlatformThread(int32_t state);
  // Takes over the sink and sends it the last state at once.
  void listen(std::unique_ptr<engine::EventSink> sink);
  void cancel();
  void setTaskRunner(std::optional<engine::TaskRunner> runner);
  int32_t lastState() const { return lastState_.load(); }

 private:
  std::mutex mutex_;  // guards sink_ and runner_
  std::unique_ptr<engine::EventSink> sink_;
  std::atomic<int32_t> lastState_{0};
  std::optional<engine::TaskRunner> runner_;
};

// The stream handler of "corvel_event_channel".
class VpnEventStreamHandler final : public engine::StreamHandler {
 public:
  explicit VpnEventStreamHandler(std::shared_ptr<StateEventRelay> relay) : relay_(std::move(relay)) {}
  std::optional<engine::MethodError> onListen(const engine::EncodableValue& arguments,
                                              std::unique_ptr<engine::EventSink> sink) override;
  std::optional<engine::MethodError> onCancel(const engine::EncodableValue& arguments) override;

 private:
  std::shared_ptr<StateEventRelay> relay_;
};

// The stream handler of "corvel_event_channel_query_log": accepts listens and never emits.
class IdleEventStreamHandler final : public engine::StreamHandler {
 public:
  std::optional<engine::MethodError> onListen(const engine::EncodableValue&,
                                              std::unique_ptr<engine::EventSink>) override {
    return std::nullopt;
  }
  std::optional<engine::MethodError> onCancel(const engine::EncodableValue&) override {
    return std::nullopt;
  }
};

}  // namespace tovrin::corvel_native
