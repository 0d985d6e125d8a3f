/*
 * Checks what the request interceptors add to outgoing headers before a request leaves. Device
 * values pass through a shape filter that drops or trims them, the time zone offset is written in
 * whole minutes, and the device values come from an asynchronous resolver that may fail.
 * Interceptors are run directly on a RequestOptions, with waitTask driving the coroutine to its
 * end, so no client or transport takes part.
 */
#include "kelvo/transport/header_interceptors.h"

#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin::kelvo;

namespace {

TEST(CleanDeviceHeaders, ShapesDecideWhatIsSent) {
  struct Case {
    const char* name;
    QString value;
    std::optional<QString> sent;
  };
  // The zero strings probe the length limit: "1" plus 39 zeros is 40 characters and passes, one
  // more is dropped. The model loses its outer blanks and its non-ASCII letter, while a purely
  // Cyrillic one has nothing left and is not sent.
  const std::vector<Case> cases = {
      {"X-App-Version", "1.4.0+27", QStringLiteral("1.4.0+27")},
      {"X-App-Version", "v1.4.0", std::nullopt},
      {"X-App-Version", "1" + QString(40, u'0'), std::nullopt},
      {"X-App-Version", "1" + QString(39, u'0'), "1" + QString(39, u'0')},
      {"X-App-Version", "1.0 beta", std::nullopt},
      {"X-Device-Model", QString::fromUtf8("  Caf\u00e9 Linux\n "), "Caf Linux"},
      {"X-Device-Model", QString::fromUtf8("\u0414\u0435\u0441\u043a"), std::nullopt},
      {"X-OS-Version", "6.1.0", "6.1.0"},
      {"X-OS-Version", QString(61, u'1'), std::nullopt},
      {"X-Unknown", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    const auto cleaned = cleanDeviceHeaders({{c.name, c.value}});
    if (c.sent) {
      ASSERT_EQ(cleaned.size(), 1u);
      EXPECT_EQ(cleaned[0].second, *c.sent);
    } else {
      EXPECT_TRUE(cleaned.empty());
    }
  }
}

TEST(TimezoneHeader, WholeMinutesTruncatedTowardZero) {
  // Integer division by 60 gives these results: -59 becomes 0 rather than -1, and 119 becomes 1.
  const std::vector<std::pair<int, const char*>> cases = {
      {3 * 3600, "180"}, {-5 * 3600, "-300"}, {5 * 3600 + 1800, "330"}, {-1800, "-30"}, {0, "0"}, {-59, "0"}, {119, "1"}};
  for (const auto& [seconds, expected] : cases) {
    TimezoneHeaderInterceptor interceptor([s = seconds] { return s; });
    RequestOptions options;
    tovrin::testsupport::waitTask(interceptor.onRequest(options));
    EXPECT_EQ(options.headers.value("X-Timezone-Offset-Minutes"), QByteArray(expected)) << seconds;
  }
  TimezoneHeaderInterceptor interceptor([] { return 3600; });
  RequestOptions own;
  // A value the caller has set stays, even under a name in other letter case.
  own.headers.set("x-timezone-offset-minutes", "7");
  tovrin::testsupport::waitTask(interceptor.onRequest(own));
  EXPECT_EQ(own.headers.value("X-Timezone-Offset-Minutes"), QByteArray("7"));
}

// The co_return makes this a coroutine, so the exception surfaces where the task is awaited, not
// at the call.
QCoro::Task<DeviceHeaderValues> failingThenWorking(int* calls) {
  if (++*calls == 1) throw std::runtime_error("platform not ready");
  co_return DeviceHeaderValues{{"X-OS-Version", "6.1.0"}};
}

TEST(DeviceHeaders, FailedResolutionIsRetriedOnTheNextRequest) {
  int calls = 0;
  DeviceHeadersInterceptor interceptor([&calls] { return failingThenWorking(&calls); }, nullptr);
  RequestOptions first;
  tovrin::testsupport::waitTask(interceptor.onRequest(first));
  EXPECT_FALSE(first.headers.contains("X-OS-Version"));
  EXPECT_EQ(first.headers.value("X-VPN-Connected"), QByteArray("0"));
  RequestOptions second;
  tovrin::testsupport::waitTask(interceptor.onRequest(second));
  RequestOptions third;
  // The third request uses the values the second one resolved, which is why the resolver count
  // stays at 2.
  tovrin::testsupport::waitTask(interceptor.onRequest(third));
  EXPECT_EQ(third.headers.value("X-OS-Version"), QByteArray("6.1.0"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
