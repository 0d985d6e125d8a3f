/*
 * Exercises message, method and event channels over a pair of connected messengers, with the app
 * side served on the test's own thread and the platform side on another. A test registers a
 * handler on the platform side, sends from the app side, then spins until a callback has filled a
 * local variable, because answers arrive later. The event tests share a mutex-guarded log between
 * the threads; it records calls and keeps the producer's sink so a test can send through it. Each
 * step's effect is awaited before the next step that depends on it.
 */
#include "engine/basic_message_channel.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine_test_util.h"
#include "test_custom_codec.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

using namespace tovrin::engine;
using namespace std::chrono_literals;
using tovrin::enginetest::spinFor;
using tovrin::enginetest::spinUntil;
using tovrin::enginetest::TestCustomCodec;
using tovrin::enginetest::TestState;

namespace {

const TestCustomCodec kCustomCodec;

// Declaration order matters here: pair_ is built from gui_ and platform_, so it comes last and is
// destroyed first.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : pair_(&gui_, platform_.context()) {}
  // Stopping in the destructor body happens before any member is destroyed, so pair_ and gui_
  // still exist while the platform side winds down.
  ~ChannelTest() override { platform_.stop(); }

  BinaryMessenger& app() { return pair_.app(); }
  BinaryMessenger& platform() { return pair_.platform(); }

  // Makes an asynchronous call look synchronous. If no answer comes, ADD_FAILURE marks the test
  // failed before the placeholder is returned, so a test expecting notImplemented cannot pass by
  // timeout.
  MethodResponse invoke(const QString& channel, const QString& method, const EncodableValue& arguments = {}) {
    std::optional<MethodResponse> response;
    // The channel is a temporary that is gone before the wait starts, so the pending call must not
    // depend on it.
    MethodChannel(app(), channel).invokeMethod(method, arguments, &gui_, [&](const MethodResponse& r) { response = r; });
    if (!spinUntil([&] { return response.has_value(); })) {
      ADD_FAILURE() << "no response";
      return MethodResponse::notImplemented();
    }
    return *response;
  }

  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  MessengerPair pair_;
};

}  // namespace

TEST_F(ChannelTest, BasicChannelCarriesCustomValuesBothWays) {
  // The handler has to stay registered under its name after this temporary channel is destroyed,
  // or the send below would get an empty reply.
  BasicMessageChannel(platform(), "state", kCustomCodec)
      .setMessageHandler([](const EncodableValue& message, const ValueReply& reply) {
        reply(EncodableList{message, CustomEncodableValue::of(TestState::connected)});
      });
  std::optional<ChannelReply> reply;
  BasicMessageChannel(app(), "state", kCustomCodec)
      .send(std::int32_t{7}, &gui_, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  // The codec wrote the int32 in its 64-bit form.
  EXPECT_EQ(reply->value(),
            EncodableValue(EncodableList{std::int64_t{7}, CustomEncodableValue::of(TestState::connected)}));
}

TEST_F(ChannelTest, BasicChannelReportsNoAnswerAndUnreadableReplies) {
  // Two kinds of empty are kept apart: an unset optional means the callback has not run, while
  // isEmpty() means it ran without an answer.
  std::optional<ChannelReply> reply;
  BasicMessageChannel channel(app(), "raw", kCustomCodec);
  channel.send(EncodableValue(), &gui_, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->isEmpty());

  // Registering on the messenger itself bypasses the codec, which lets the handler answer with a
  // byte the codec cannot read.
  platform().setMessageHandler("raw", [](const QByteArray&, MessageReply r) { r(QByteArray("\x05", 1)); });
  // Without the reset the next wait would end at once on the earlier reply.
  reply.reset();
  channel.send(EncodableValue(), &gui_, [&](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(reply->isEmpty());
  // An unreadable reply is still delivered to the callback; the decoding error surfaces only when
  // value() is called.
  EXPECT_THROW(reply->value(), CodecError);
}

TEST_F(ChannelTest, UndecodableMessagesNeverReachTheHandler) {
  // Atomic because the handlers count on the platform thread while the test thread reads.
  std::atomic<int> calls{0};
  BasicMessageChannel(platform(), "strict", kCustomCodec).setMessageHandler([&](const EncodableValue&, const ValueReply& r) {
    ++calls;
    r(true);
  });
  MethodChannel(platform(), "calls").setMethodCallHandler([&](const MethodCall&, const MethodResult& r) {
    ++calls;
    r.success();
  });
  // The expected answers are themselves empty, so only the optional tells an empty answer from
  // none yet.
  std::optional<QByteArray> first;
  std::optional<QByteArray> second;
  // A state index out of range, and a method call without a name.
  app().send("strict", QByteArray("\x82\x03\x09\x00\x00\x00", 6), &gui_, [&](const QByteArray& b) { first = b; });
  // The explicit length is needed because the literal holds zero bytes. It reads as two nulls, the
  // first standing where the method name must be text.
  app().send("calls", QByteArray("\x00\x00", 2), &gui_, [&](const QByteArray& b) { second = b; });
  ASSERT_TRUE(spinUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ(*first, QByteArray());
  EXPECT_EQ(*second, QByteArray());
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ChannelTest, MethodChannelAnswers) {
  MethodChannel(platform(), "m").setMethodCallHandler([](const MethodCall& call, const MethodResult& result) {
    if (call.method == "add") {
      const auto& list = call.arguments.as<EncodableList>();
      // integer() accepts either width, so an int32 2 and an int64 3 add up to an int64 5.
      result.success(std::int64_t{*list[0].integer() + *list[1].integer()});
    } else if (call.method == "fail") {
      result.error("vpn_conflict", std::nullopt, call.arguments);
    } else {
      result.notImplemented();
    }
  });
  const MethodResponse sum = invoke("m", "add", EncodableList{std::int32_t{2}, std::int64_t{3}});
  ASSERT_TRUE(sum.isSuccess());
  EXPECT_EQ(sum.value(), EncodableValue(std::int64_t{5}));

  const MethodResponse failed = invoke("m", "fail", "why");
  ASSERT_EQ(failed.kind(), MethodResponse::Kind::error);
  EXPECT_EQ(failed.error(), (MethodError{"vpn_conflict", std::nullopt, EncodableValue("why")}));

  EXPECT_EQ(invoke("m", "other").kind(), MethodResponse::Kind::notImplemented);
  // A handler that declines and a channel with no handler look the same to the caller.
  EXPECT_EQ(invoke("nobody", "add").kind(), MethodResponse::Kind::notImplemented);

  // A reply starts with 0 for success or 1 for error, so 7 is malformed. The caller gets an error
  // response with a fixed code, not an exception.
  platform().setMessageHandler("broken", [](const QByteArray&, MessageReply r) { r(QByteArray("\x07", 1)); });
  const MethodResponse malformed = invoke("broken", "x");
  ASSERT_EQ(malformed.kind(), MethodResponse::Kind::error);
  EXPECT_EQ(malformed.error().code, MethodChannel::kMalformedReplyCode);
}

namespace {

// Records what the producing side sees and keeps the current sink.
class RecordingStreamHandler : public StreamHandler {
 public:
  // The mutex guards the other fields. The log is held separately from the handler because the
  // channel takes ownership of the handler.
  struct Log {
    std::mutex mutex;
    std::vector<QString> calls;
    std::unique_ptr<EventSink> sink;
    std::optional<MethodError> refuse;
  };
  explicit RecordingStreamHandler(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  std::optional<MethodError> onListen(const EncodableValue& arguments, std::unique_ptr<EventSink> sink) override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("listen " + (arguments.is<QString>() ? arguments.as<QString>() : QString()));
    // The call is logged before this check, so refused listens show up too. Returning here also
    // destroys the sink, which was never stored.
    if (log_->refuse) return log_->refuse;
    sink->success(std::int64_t{0});  // the current value at once, as producers here do
    log_->sink = std::move(sink);
    return std::nullopt;
  }
  // The sink stays in the log on purpose: the cancel test sends through it afterwards.
  std::optional<MethodError> onCancel(const EncodableValue& arguments) override {
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("cancel");
    return std::nullopt;
  }

 private:
  std::shared_ptr<Log> log_;
};

struct Received {
  std::vector<EncodableValue> events;
  std::vector<MethodError> errors;
  bool done = false;

  // The callbacks capture this, so the object must stay in place and outlive the subscription; the
  // tests declare it first.
  EventCallbacks callbacks() {
    return {[this](const EncodableValue& e) { events.push_back(e); },
            [this](const MethodError& e) { errors.push_back(e); }, [this] { done = true; }};
  }
};

}  // namespace

class EventChannelTest : public ChannelTest {
 protected:
  EventChannelTest() {
    EventChannel(platform(), "events").setStreamHandler(std::make_unique<RecordingStreamHandler>(log_));
  }

  std::vector<QString> calls() {
    std::lock_guard lock(log_->mutex);
    return log_->calls;
  }
  // Sends through the current sink on the platform thread, as a producer would.
  void produce(const std::function<void(const EventSink&)>& send) {
    platform_.run([&] {
      std::lock_guard lock(log_->mutex);
      // A failed assertion leaves only this lambda, not the calling test.
      ASSERT_TRUE(log_->sink);
      // The log's mutex is held during send, so send must not call calls(), which locks it again.
      send(*log_->sink);
    });
  }

  std::shared_ptr<RecordingStreamHandler::Log> log_ = std::make_shared<RecordingStreamHandler::Log>();
};

TEST_F(EventChannelTest, ListenReceivesEventsErrorsAndTheEnd) {
  Received received;
  auto subscription = EventChannel(app(), "events").listen("args", &gui_, received.callbacks());
  // This first event is the 0 sent from onListen. Waiting for it ensures that the producer's side
  // is set up before produce() runs.
  ASSERT_TRUE(spinUntil([&] { return received.events.size() == 1; }));
  EXPECT_EQ(calls(), std::vector<QString>{"listen args"});

  produce([](const EventSink& sink) {
    sink.success(std::int64_t{2});
    // An error does not end the stream: the 1 sent after it still arrives, giving events 0, 2, 1
    // and one separate error.
    sink.error("oops", QString("bad"), std::int32_t{1});
    sink.success(std::int64_t{1});
    sink.endOfStream();
  });
  ASSERT_TRUE(spinUntil([&] { return received.done; }));
  EXPECT_EQ(received.events, (std::vector<EncodableValue>{std::int64_t{0}, std::int64_t{2}, std::int64_t{1}}));
  EXPECT_EQ(received.errors, (std::vector<MethodError>{{"oops", QString("bad"), std::int32_t{1}}}));
  EXPECT_FALSE(subscription->isActive());
  // The end of the stream releases the producer's sink.
  ASSERT_TRUE(spinUntil([&] { return calls().size() == 2; }));
  EXPECT_EQ(calls().back(), "cancel");
}

TEST_F(EventChannelTest, CancelStopsEventsAndSilencesTheOldSink) {
  Received received;
  auto subscription = EventChannel(app(), "events").listen({}, &gui_, received.callbacks());
  ASSERT_TRUE(spinUntil([&] { return received.events.size() == 1; }));
  subscription->cancel();
  // The cancel must have reached the platform side first, or the sink could still be active below.
  ASSERT_TRUE(spinUntil([&] { return calls().size() == 2; }));
  EXPECT_EQ(calls().back(), "cancel");
  produce([](const EventSink& sink) {
    EXPECT_FALSE(sink.isActive());
    sink.success(std::int64_t{9});
  });
  // An event that must not arrive gives nothing to wait for, so a fixed pause gives a stray one
  // time to show up.
  spinFor(30ms);
  EXPECT_EQ(received.events.size(), 1u);
  EXPECT_FALSE(received.done);
}

TEST_F(EventChannelTest, ASecondListenReplacesTheFirst) {
  Received first;
  Received second;
  auto a = EventChannel(app(), "events").listen({}, &gui_, first.callbacks());
  ASSERT_TRUE(spinUntil([&] { return first.events.size() == 1; }));
  // Keep the first sink to show it goes quiet.
  std::unique_ptr<EventSink> stale;
  platform_.run([&] {
    std::lock_guard lock(log_->mutex);
    // Moved out because the second onListen overwrites log_->sink, which would destroy the first
    // sink before it could be checked.
    stale = std::move(log_->sink);
  });
  auto b = EventChannel(app(), "events").listen({}, &gui_, second.callbacks());
  ASSERT_TRUE(spinUntil([&] { return second.events.size() == 1; }));
  // The old listener is cancelled before the new one reaches the handler.
  EXPECT_EQ(calls(), (std::vector<QString>{"listen ", "cancel", "listen "}));
  EXPECT_FALSE(stale->isActive());
  // The sink is released on the platform thread, where it was handed out.
  platform_.run([&] { stale.reset(); });
}

TEST_F(EventChannelTest, RefusedOrUnhandledListensReachOnError) {
  {
    std::lock_guard lock(log_->mutex);
    log_->refuse = MethodError{"denied", QString("no"), {}};
  }
  Received refused;
  auto a = EventChannel(app(), "events").listen({}, &gui_, refused.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !refused.errors.empty(); }));
  EXPECT_EQ(refused.errors[0].code, "denied");

  Received orphan;
  auto b = EventChannel(app(), "no-producer").listen({}, &gui_, orphan.callbacks());
  ASSERT_TRUE(spinUntil([&] { return !orphan.errors.empty(); }));
  EXPECT_EQ(orphan.errors[0].code, EventChannel::kNoStreamHandlerCode);
}

TEST_F(EventChannelTest, CancelWithoutListenIsAnError) {
  // Event channels take their listen and cancel requests as method calls, so invoke() can send a
  // cancel with no listener behind it.
  const MethodResponse response = invoke("events", "cancel");
  ASSERT_EQ(response.kind(), MethodResponse::Kind::error);
  EXPECT_EQ(response.error().code, "error");
  EXPECT_EQ(invoke("events", "other").kind(), MethodResponse::Kind::notImplemented);
}
