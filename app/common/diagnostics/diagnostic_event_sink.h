#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace tovrin {

// Takes diagnostic events (maps with a "name") for the support journal, which stamps each with
// the time it was recorded. Recording never blocks and never fails to the caller.
class DiagnosticEventSink {
 public:
  virtual ~DiagnosticEventSink() = default;
  virtual void record(const nlohmann::ordered_json& event) noexcept = 0;
};

// Keeps pending events in memory, dropping the oldest beyond its capacity, until they are taken.
class InMemoryDiagnosticSink final : public DiagnosticEventSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 2000;

  explicit InMemoryDiagnosticSink(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void record(const nlohmann::ordered_json& event) noexcept override;
  std::vector<nlohmann::ordered_json> takePending();
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  std::size_t capacity_;
  std::deque<nlohmann::ordered_json> pending_;
};

// Where the API clients and the connection code report their events: one per process, owned by
// the composition root and handed to every client. Empty until the diagnostics service installs
// its sink; events are not produced before that.
class DiagnosticSinkSlot {
 public:
  void install(std::shared_ptr<DiagnosticEventSink> sink) { sink_ = std::move(sink); }
  const std::shared_ptr<DiagnosticEventSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<DiagnosticEventSink> sink_;
};

}  // namespace tovrin
