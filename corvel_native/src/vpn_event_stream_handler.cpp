/*
 * Passes each state from the emitting thread through a posted task to the current sink, while the
 * stream handler attaches and detaches that sink. The last state is kept apart from the sink, so a
 * late listener still learns it.
 */
#include "vpn_event_stream_handler.h"

namespace tovrin::corvel_native {

void StateEventRelay::emitState(VpnManagerState state) {
  const auto value = static_cast<int32_t>(state);
  // Stored before the runner is looked up, so the state is kept even when nothing can be posted.
  lastState_.exchange(value);
  std::optional<engine::TaskRunner> runner;
  {
    std::lock_guard lock(mutex_);
    // Copied so that post runs without the mutex, which the posted task itself takes.
    runner = runner_;
  }
  if (!runner) return;
  // The task may run after the plug-in is gone: it holds the relay only weakly.
  runner->post([weak = weak_from_this(), value] {
    if (auto self = weak.lock()) self->emitStateOnPlatformThread(value);
  });
}

void StateEventRelay::emitStateOnPlatformThread(int32_t state) {
  // Held during the send, so cancel cannot destroy the sink midway.
  std::lock_guard lock(mutex_);
  if (sink_) sink_->success(engine::EncodableValue(static_cast<int64_t>(state)));
}

void StateEventRelay::listen(std::unique_ptr<engine::EventSink> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  sink_->success(engine::EncodableValue(static_cast<int64_t>(lastState_.load())));
}

void StateEventRelay::cancel() {
  std::lock_guard lock(mutex_);
  sink_.reset();
}

void StateEventRelay::setTaskRunner(std::optional<engine::TaskRunner> runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

std::optional<engine::MethodError> VpnEventStreamHandler::onListen(const engine::EncodableValue&,
                                                                   std::unique_ptr<engine::EventSink> sink) {
  relay_->listen(std::move(sink));
  return std::nullopt;
}

std::optional<engine::MethodError> VpnEventStreamHandler::onCancel(const engine::EncodableValue&) {
  relay_->cancel();
  return std::nullopt;
}

}  // namespace tovrin::corvel_native
