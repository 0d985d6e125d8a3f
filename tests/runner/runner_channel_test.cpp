/*
 * Runs RunnerChannel against an application side played by the test, over a connected pair of
 * messengers in one process. Links enter through the inbox (start-up) or handleIncomingDeepLink
 * (forwarded), and both leave through consumePendingDeepLink, which empties the inbox. Replies and
 * announcements arrive asynchronously, so the tests spin until they are there.
 */
#include "window/runner_channel.h"
#include "engine/engine_test_util.h"

#include <gtest/gtest.h>

namespace {

using tovrin::engine::EncodableValue;
using tovrin::engine::MethodResponse;
using tovrin::enginetest::spinUntil;

class RunnerChannelTest : public ::testing::Test {
 protected:
  RunnerChannelTest() : pair_(&gui_, platform_.context()), channel_(pair_.platform(), platform_.context(), inbox_) {
    tovrin::engine::MethodChannel(pair_.app(), tovrin::runner::kRunnerChannelName)
        .setMethodCallHandler(&gui_, [this](const tovrin::engine::MethodCall& call, const tovrin::engine::MethodResult& result) {
          received_.push_back({call.method, call.arguments});
          result.success();
        });
  }
  // Members are destroyed in reverse order, channel_ first, so the platform context must stop
  // before any of them goes.
  ~RunnerChannelTest() override { platform_.stop(); }

  // A reply that does not come in time is returned as notImplemented, which consume() reports as a
  // failure.
  MethodResponse call(const QString& method) {
    std::optional<MethodResponse> response;
    tovrin::engine::MethodChannel(pair_.app(), tovrin::runner::kRunnerChannelName)
        .invokeMethod(method, {}, &gui_, [&](const MethodResponse& r) { response = r; });
    if (!spinUntil([&] { return response.has_value(); })) return MethodResponse::notImplemented();
    return *response;
  }
  EncodableValue consume() {
    const auto response = call("consumePendingDeepLink");
    EXPECT_TRUE(response.isSuccess());
    // Differs from null, which means that no link is pending.
    return response.isSuccess() ? response.value() : EncodableValue("<failed>");
  }

  // Order matters: pair_ is built from gui_ and platform_, and channel_ from pair_, platform_ and
  // inbox_.
  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  tovrin::engine::MessengerPair pair_;
  tovrin::runner::PendingLinkInbox inbox_;
  tovrin::runner::RunnerChannel channel_;
  std::vector<std::pair<QString, EncodableValue>> received_;
};

TEST_F(RunnerChannelTest, StartupLinkIsAnsweredOnceAndNeverAnnounced) {
  inbox_.setPending("tovrin://start");
  EXPECT_EQ(consume(), EncodableValue("tovrin://start"));
  EXPECT_TRUE(consume().isNull());
  // Leaves time for an unwanted announcement to arrive before its absence is checked.
  tovrin::enginetest::spinFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(received_.empty());
}

TEST_F(RunnerChannelTest, ForwardedLinksAreAnnouncedAndTheLatestStaysPending) {
  channel_.handleIncomingDeepLink("tovrin://one");
  channel_.handleIncomingDeepLink("tovrin://two");
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[0], (std::pair<QString, EncodableValue>{"deepLinkReceived", EncodableValue("tovrin://one")}));
  EXPECT_EQ(received_[1].second, EncodableValue("tovrin://two"));
  // The second link replaced the first in the inbox, though both were announced.
  EXPECT_EQ(consume(), EncodableValue("tovrin://two"));
  EXPECT_TRUE(consume().isNull());
}

TEST_F(RunnerChannelTest, OtherMethodsAreNotImplemented) {
  EXPECT_EQ(call("somethingElse").kind(), MethodResponse::Kind::notImplemented);
}

}  // namespace
