/*
 * Adds client headers to outgoing requests: the time zone offset, the device values and the VPN
 * state. Device values come from the resolver given to the interceptor, pass a cleaning step that
 * checks them against a table of permitted names and shapes, and are then cached in the
 * interceptor for later requests. A header the request already carries is left as it is.
 */
#include "kelvo/transport/header_interceptors.h"

#include "common/utils/app_version.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>

namespace tovrin::kelvo {

namespace {

struct HeaderShape {
  const char* name;
  QRegularExpression pattern;
};

// The names and shapes that may be sent. Each pattern is anchored at both ends, so an overlong
// value is left out, not cut: an application version has at most 40 characters and starts with a
// digit.
const std::vector<HeaderShape>& headerShapes() {
  static const std::vector<HeaderShape> shapes = {
      {"X-App-Version", QRegularExpression(QStringLiteral("\\A[0-9][0-9A-Za-z.+-]{0,39}\\z"))},
      {"X-OS-Version", QRegularExpression(QStringLiteral("\\A[\\x20-\\x7E]{1,60}\\z"))},
      {"X-Device-Model", QRegularExpression(QStringLiteral("\\A[\\x20-\\x7E]{1,100}\\z"))},
  };
  return shapes;
}

// "6.1.0-18-amd64" gives "6.1.0": the numeric release, as the version numbers of the system.
QString numericVersion(const QString& text) {
  static const QRegularExpression leading(QStringLiteral("\\A[0-9]+(\\.[0-9]+){0,2}"));
  const auto match = leading.match(text);
  return match.hasMatch() ? match.captured(0) : QString();
}

DeviceHeaderValues readDeviceHeaders() {
  DeviceHeaderValues values;
  const QString appVersion = QString::fromUtf8(kAppVersion.data(), qsizetype(kAppVersion.size()));
  if (!appVersion.isEmpty()) values.emplace_back(QStringLiteral("X-App-Version"), appVersion);
  const QString osVersion = numericVersion(QSysInfo::kernelVersion());
  if (!osVersion.isEmpty()) {
    values.emplace_back(QStringLiteral("X-OS-Version"), osVersion);
    const QString product = QSysInfo::prettyProductName();
    // Reached only with a usable system version; without one the product name is left out too.
    if (!product.isEmpty()) values.emplace_back(QStringLiteral("X-Device-Model"), product);
  }
  return values;
}

// Read by the first caller, whatever its thread; a second one waits for that read.
const DeviceHeaderValues& deviceHeaderValues() {
  static const DeviceHeaderValues values = readDeviceHeaders();
  return values;
}

}  // namespace

QCoro::Task<DeviceHeaderValues> resolveDeviceHeaders() { co_return deviceHeaderValues(); }

DeviceHeaderValues cleanDeviceHeaders(const DeviceHeaderValues& values) {
  static const QRegularExpression unprintable(QStringLiteral("[^\\x20-\\x7E]"));
  DeviceHeaderValues cleaned;
  for (const auto& [name, raw] : values) {
    QString value = raw;
    // Removal comes before matching, so "Löwe 5" is kept as "Lwe 5". A value with nothing left
    // fails its pattern, as each needs at least one character.
    value.remove(unprintable);
    value = value.trimmed();
    for (const auto& shape : headerShapes()) {
      if (name == QLatin1String(shape.name) && shape.pattern.match(value).hasMatch()) {
        cleaned.emplace_back(name, value);
        break;
      }
    }
  }
  return cleaned;
}

TimezoneHeaderInterceptor::TimezoneHeaderInterceptor(OffsetSeconds offsetSeconds)
    : offsetSeconds_(std::move(offsetSeconds)) {}

ScopedTask<void> TimezoneHeaderInterceptor::onRequest(RequestOptions& options) {
  if (!options.headers.contains("X-Timezone-Offset-Minutes")) {
    // An offset of 19800 seconds gives 330, and -12600 gives -210. It is read for each request, so
    // a zone change shows in the next one.
    const int seconds = offsetSeconds_ ? offsetSeconds_() : QDateTime::currentDateTime().offsetFromUtc();
    // Integer division truncates toward zero, as the header wants.
    options.headers.set("X-Timezone-Offset-Minutes", QByteArray::number(seconds / 60));
  }
  co_return;
}

DeviceHeadersInterceptor::DeviceHeadersInterceptor(DeviceHeadersResolver resolver, std::function<bool()> isVpnConnected)
    : resolver_(std::move(resolver)), isVpnConnected_(std::move(isVpnConnected)) {}

// The request is held by reference across the await, so the caller must keep it alive until this
// task ends.
ScopedTask<void> DeviceHeadersInterceptor::onRequest(RequestOptions& options) {
  if (!cached_ && resolver_) {
    std::optional<DeviceHeaderValues> resolved;
    try {
      resolved = cleanDeviceHeaders(co_await resolver_());
    } catch (...) {
      // This request goes without device headers; the next one asks again.
    }
    // An empty list is cached as well; only a throwing resolver is asked again.
    if (resolved) cached_ = std::move(resolved);
  }
  if (cached_) {
    for (const auto& [name, value] : *cached_) options.headers.setIfAbsent(name.toUtf8(), value.toUtf8());
  }
  if (!options.headers.contains("X-VPN-Connected")) {
    // Without a callback the state is reported as "0".
    const bool connected = isVpnConnected_ && isVpnConnected_();
    options.headers.set("X-VPN-Connected", connected ? "1" : "0");
  }
  co_return;
}

}  // namespace tovrin::kelvo
