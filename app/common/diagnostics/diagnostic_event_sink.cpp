#include "common/diagnostics/diagnostic_event_sink.h"

namespace tovrin {

void InMemoryDiagnosticSink::record(const nlohmann::ordered_json& event) noexcept {
  try {
    if (capacity_ == 0) return;
    if (pending_.size() >= capacity_) pending_.pop_front();
    pending_.push_back(event);
  } catch (...) {
    // Out of memory: the event is lost, the caller's work is not.
  }
}

std::vector<nlohmann::ordered_json> InMemoryDiagnosticSink::takePending() {
  std::vector<nlohmann::ordered_json> events(std::make_move_iterator(pending_.begin()),
                                             std::make_move_iterator(pending_.end()));
  pending_.clear();
  return events;
}


}  // namespace tovrin
