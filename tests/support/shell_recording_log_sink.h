#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/logging/log_sink.h"

namespace tovrin {

// Captures every log record while alive, so a test can assert the JSON that was written.
class RecordingLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) noexcept override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }

  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The parsed JSON of every record, in order.
  std::vector<nlohmann::ordered_json> messages() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : records()) {
      out.push_back(nlohmann::ordered_json::parse(r.message));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Installs a recording sink for a test's lifetime.
class RecordingLogScope {
 public:
  RecordingLogScope() : sink_(std::make_shared<RecordingLogSink>()), scope_(sink_) {}
  RecordingLogSink& sink() { return *sink_; }
  std::vector<LogRecord> records() const { return sink_->records(); }
  std::vector<nlohmann::ordered_json> messages() const { return sink_->messages(); }

 private:
  std::shared_ptr<RecordingLogSink> sink_;
  ScopedLogSink scope_;
};

}  // namespace tovrin
