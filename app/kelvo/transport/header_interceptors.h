#pragma once

#include "kelvo/transport/http_pipeline.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin::kelvo {

using DeviceHeaderValues = std::vector<std::pair<QString, QString>>;
using DeviceHeadersResolver = std::function<QCoro::Task<DeviceHeaderValues>()>;

// The raw device values: application version, operating-system version and product name.
// Never fails; a value the platform cannot give is left out. The platform is read once per
// process, as its answers do not change while the program runs.
QCoro::Task<DeviceHeaderValues> resolveDeviceHeaders();

// Keeps only headers with a known shape whose printable-ASCII, trimmed value fits it.
DeviceHeaderValues cleanDeviceHeaders(const DeviceHeaderValues& values);

// Adds "X-Timezone-Offset-Minutes" (whole minutes east of UTC) unless the request has it.
class TimezoneHeaderInterceptor final : public Interceptor {
 public:
  using OffsetSeconds = std::function<int()>;
  // Empty: the local zone's current offset.
  explicit TimezoneHeaderInterceptor(OffsetSeconds offsetSeconds = {});
  ScopedTask<void> onRequest(RequestOptions& options) override;

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  OffsetSeconds offsetSeconds_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

// Adds the device headers, resolved once per client and kept, and "X-VPN-Connected" read anew
// for every request. Headers the request already carries keep their values.
class DeviceHeadersInterceptor final : public Interceptor {
 public:
  DeviceHeadersInterceptor(DeviceHeadersResolver resolver, std::function<bool()> isVpnConnected);
  ScopedTask<void> onRequest(RequestOptions& options) override;

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  DeviceHeadersResolver resolver_;
  std::function<bool()> isVpnConnected_;
  std::optional<DeviceHeaderValues> cached_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin::kelvo
