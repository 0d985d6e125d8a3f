/*
 * Picks the moments at which this device probes its network and sends the result. maybeRun() lets
 * one run through at a time and turns every exception into false. runOnce() passes its gates in
 * order: settings, tunnel, time since the last run, then the sampling draw. Only then does it
 * probe, build the JSON report and send it.
 */
#include "data/services/reachability/reachability_scheduler.h"

#include "common/crypto/random.h"
#include "common/text/text.h"

namespace tovrin {

namespace {

constexpr std::int64_t kMillisPerHour = 3'600'000;

QString reportedNetworkType(const QString& type) {
  if (type == QLatin1String("wifi") || type == QLatin1String("cellular") || type == QLatin1String("ethernet")) {
    return type;
  }
  return QStringLiteral("other");
}

}  // namespace

ReachabilityScheduler::ReachabilityScheduler(Dependencies deps) : deps_(std::move(deps)) {}

ScopedTask<bool> ReachabilityScheduler::maybeRun() {
  if (running_) co_return false;
  running_ = true;
  bool sent = false;
  try {
    sent = co_await runOnce();
  } catch (...) {
    sent = false;
  }
  running_ = false;
  co_return sent;
}

// Keeps one number from 0 to 99 per device. A missing, unreadable or out-of-range value is
// replaced by a new draw.
std::int64_t ReachabilityScheduler::salt() {
  const QString key = QString::fromLatin1(kSaltKey);
  std::optional<std::int64_t> stored;
  try {
    stored = deps_.preferences.getInt(key);
  } catch (...) {
  }
  if (stored && *stored >= 0 && *stored < kSaltRange) return *stored;
  const std::int64_t fresh = crypto::randomBelow(deps_.random, kSaltRange);
  try {
    deps_.preferences.setInt(key, fresh);
  } catch (...) {
    // A new salt is drawn next time.
  }
  return fresh;
}

ScopedTask<bool> ReachabilityScheduler::runOnce() {
  const auto settings = co_await deps_.readSettings();
  if (!settings || settings->percent <= 0 || settings->intervalHours <= 0) co_return false;
  if (deps_.isTunnelConnected()) co_return false;

  const std::int64_t intervalMs = settings->intervalHours * kMillisPerHour;
  const std::int64_t nowMs = deps_.clock.now().millis();
  const QString lastKey = QString::fromLatin1(kLastRunKey);
  if (const auto last = deps_.preferences.getInt(lastKey)) {
    const std::int64_t since = nowMs - *last;
    // A last run in the future means the clock was moved back: the interval counts as passed.
    if (since >= 0 && since < intervalMs) co_return false;
  }

  // With 6 hours, nowMs 216,000,000 is bucket 10; salt 25 gives 25 + 370 = 395, so v is 95, and
  // bucket 11 gives 32. At 40 percent only bucket 11 reports. As 37 and 100 share no factor, 100
  // intervals in a row give every v once.
  const std::int64_t bucket = nowMs / intervalMs;
  const std::int64_t v = text::floorMod(salt() + bucket * kBucketStride, kSaltRange);
  if (v >= settings->percent) co_return false;

  // Stored before probing, so a run that fails or is dropped still uses up the interval.
  deps_.preferences.setInt(lastKey, nowMs);
  const std::vector<ReachabilityNode> nodes = co_await deps_.nodes();
  const ReachabilityRunResult result = co_await deps_.probe(deps_.apiBases(), nodes);
  // If the tunnel came up meanwhile, the probes may have gone through it and no longer describe
  // the bare network.
  if (deps_.isTunnelConnected()) co_return false;
  if (result.checks.empty()) co_return false;

  Json checks = Json::array();
  for (const auto& check : result.checks) checks.push_back(check.toJson());
  const Json report{{"platform", deps_.platform.toStdString()},
                    {"network_type", reportedNetworkType(deps_.networkType ? deps_.networkType() : QString()).toStdString()},
                    {"internet_ok", result.internetOk},
                    {"checks", std::move(checks)}};
  co_return co_await deps_.send(report);
}

}  // namespace tovrin
