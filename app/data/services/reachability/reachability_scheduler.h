#pragma once

#include "common/storage/preferences_store.h"
#include "common/time/clock.h"
#include "data/services/reachability/reachability_prober.h"

#include <functional>
#include <optional>

namespace tovrin::crypto {
class RandomSource;
}

namespace tovrin {

// Decides whether this device reports its reachability now: a sampled share of intervals, steered
// by the remote configuration, never while the tunnel is up; then runs the probes and sends the
// report. One per managed catalog, for the process.
class ReachabilityScheduler {
 public:
  static constexpr char kSaltKey[] = "reachability_device_salt";
  static constexpr char kLastRunKey[] = "reachability_last_run_ms";
  static constexpr int kSaltRange = 100;
  // Spreads devices with neighbouring salts over different intervals.
  static constexpr std::int64_t kBucketStride = 37;

  struct Settings {
    std::int64_t intervalHours = 6;
    std::int64_t percent = 0;
  };

  using Probe = std::function<QCoro::Task<ReachabilityRunResult>(std::vector<QString> apiBases,
                                                                 std::vector<ReachabilityNode> nodes)>;

  struct Dependencies {
    std::function<QCoro::Task<std::optional<Settings>>()> readSettings;
    std::function<bool()> isTunnelConnected;
    std::function<std::vector<QString>()> apiBases;
    std::function<QCoro::Task<std::vector<ReachabilityNode>>()> nodes;
    // Sends the report; true when the service accepted it.
    std::function<QCoro::Task<bool>(Json report)> send;
    QString platform = QStringLiteral("windows");
    // The current network type; anything but "wifi", "cellular" or "ethernet" is reported as "other".
    std::function<QString()> networkType;
    Probe probe;
    PreferencesStore& preferences;
    const Clock& clock;
    crypto::RandomSource& random;
  };

  explicit ReachabilityScheduler(Dependencies deps);

  // True only when a report was sent and accepted. Never fails.
  ScopedTask<bool> maybeRun();

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<bool> runOnce();
  std::int64_t salt();

  Dependencies deps_;
  bool running_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
