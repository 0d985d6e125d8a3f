/*
 * Exercises a MessengerPair whose app side belongs to the test's thread and whose platform side
 * belongs to a second, running thread. A message sent on one side goes to the handler registered
 * for that channel on the other side, and the answer comes back on the thread of the context
 * object given to send(). The tests therefore spin the event loop until the answer is in. Most
 * cases check one promise from different angles: a sender whose context is alive gets one answer,
 * and it is empty when no handler supplies one. That has to hold while handlers, contexts or the
 * whole pair disappear.
 */
#include "engine/binary_messenger.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace tovrin::engine;
using namespace std::chrono_literals;
using tovrin::enginetest::spinFor;
using tovrin::enginetest::spinUntil;

namespace {

// The application side on the test's (GUI) thread, the platform side on its own thread.
class MessengerTest : public ::testing::Test {
 protected:
  // Relies on the declaration order of the members: gui_ and platform_ come before pair_, so both
  // contexts exist when the pair is built on them.
  MessengerTest() : pair_(std::make_unique<MessengerPair>(&gui_, platform_.context())) {}
  ~MessengerTest() override {
    // The pair goes first, while the platform thread still runs. Tests that have already reset it
    // lose nothing, since resetting an empty pointer does nothing.
    pair_.reset();
    platform_.stop();
  }

  BinaryMessenger& app() { return pair_->app(); }
  BinaryMessenger& platform() { return pair_->platform(); }

  // Sends from the GUI thread and waits for the reply.
  std::optional<QByteArray> request(const QString& channel, const QByteArray& message) {
    std::optional<QByteArray> reply;
    app().send(channel, message, &gui_, [&reply](const QByteArray& bytes) { reply = bytes; });
    // A timeout records a failure but does not end the test. The empty optional returned then
    // differs from an empty QByteArray, so "no reply" is not mistaken for "empty reply".
    if (!spinUntil([&] { return reply.has_value(); })) ADD_FAILURE() << "no reply on " << channel.toStdString();
    return reply;
  }

  void echoOnPlatform(const QString& channel, const QByteArray& suffix) {
    // The suffix is captured by value because the handler outlives this call. An empty suffix
    // sends the message back unchanged.
    platform().setMessageHandler(channel, [suffix](const QByteArray& message, MessageReply reply) {
      reply(message + suffix);
    });
  }

  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  std::unique_ptr<MessengerPair> pair_;
};

}  // namespace

TEST_F(MessengerTest, HandlerRunsOnPlatformThreadAndReplyOnSenderThread) {
  // Atomic because the platform thread writes it; replyThread below is plain since the callback is
  // expected on this very thread.
  std::atomic<QThread*> handlerThread{nullptr};
  platform().setMessageHandler("ping", [&](const QByteArray& message, MessageReply reply) {
    handlerThread = QThread::currentThread();
    reply(message + "-pong");
  });
  QThread* replyThread = nullptr;
  std::optional<QByteArray> reply;
  app().send("ping", "ping", &gui_, [&](const QByteArray& bytes) {
    replyThread = QThread::currentThread();
    reply = bytes;
  });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray("ping-pong"));
  EXPECT_EQ(handlerThread.load(), platform_.thread());
  EXPECT_EQ(replyThread, QThread::currentThread());
}

TEST_F(MessengerTest, UnhandledChannelAnswersEmptyAtOnce) {
  // A handler on the sender's own side does not answer its own messages.
  app().setMessageHandler("mine", [](const QByteArray&, MessageReply reply) { reply("wrong side"); });
  // Qt compares a null and an empty QByteArray as equal, so either form of empty answer passes.
  EXPECT_EQ(request("nobody", "x"), QByteArray());
  EXPECT_EQ(request("mine", "x"), QByteArray());
}

TEST_F(MessengerTest, ReplacingAndRemovingHandlers) {
  echoOnPlatform("c", "-a");
  EXPECT_EQ(request("c", "m"), QByteArray("m-a"));
  // Registering on a channel in use replaces its handler. The returned id stands for this
  // registration, so a former owner cannot remove its successor by mistake.
  const HandlerId second = platform().setMessageHandler(
      "c", [](const QByteArray& message, MessageReply reply) { reply(message + "-b"); });
  EXPECT_EQ(request("c", "m"), QByteArray("m-b"));
  // A stale id leaves the newer handler alone.
  platform().clearMessageHandler("c", second - 1);
  EXPECT_EQ(request("c", "m"), QByteArray("m-b"));
  platform().clearMessageHandler("c", second);
  EXPECT_EQ(request("c", "m"), QByteArray());
  echoOnPlatform("c", "-c");
  // A null handler clears the channel without an id, which suits echoOnPlatform(), as it does not
  // hand its id out.
  platform().setMessageHandler("c", nullptr);
  EXPECT_EQ(request("c", "m"), QByteArray());
}

TEST_F(MessengerTest, AnUnansweredMessageGetsAnEmptyReply) {
  // The handler returns without using its reply object, and the sender must still hear back.
  platform().setMessageHandler("forgets", [](const QByteArray&, MessageReply) {});
  // The exception is thrown on the platform thread and must not escape there; the sender sees it
  // as an empty answer.
  platform().setMessageHandler("throws", [](const QByteArray&, MessageReply) { throw std::runtime_error("boom"); });
  platform().setMessageHandler("twice", [](const QByteArray&, MessageReply reply) {
    reply("first");
    reply("second");
  });
  EXPECT_EQ(request("forgets", "x"), QByteArray());
  EXPECT_EQ(request("throws", "x"), QByteArray());
  int replies = 0;
  QByteArray last;
  app().send("twice", "x", &gui_, [&](const QByteArray& bytes) {
    ++replies;
    last = bytes;
  });
  ASSERT_TRUE(spinUntil([&] { return replies > 0; }));
  // Leaves 30 ms for "second" to arrive, since a count taken right after the first reply could
  // miss it.
  spinFor(30ms);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(last, QByteArray("first"));
}

TEST_F(MessengerTest, HandlerMayAnswerLaterFromAnotherThread) {
  // Guards the kept reply, which the platform thread stores, this thread polls and the worker
  // uses.
  std::mutex mutex;
  std::optional<MessageReply> kept;
  platform().setMessageHandler("later", [&](const QByteArray&, MessageReply reply) {
    std::lock_guard lock(mutex);
    // Keeping a copy holds the message open after the handler has returned, so no empty answer is
    // sent in its place.
    kept = reply;
  });
  QThread* replyThread = nullptr;
  std::optional<QByteArray> reply;
  app().send("later", "x", &gui_, [&](const QByteArray& bytes) {
    replyThread = QThread::currentThread();
    reply = bytes;
  });
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard lock(mutex);
    return kept.has_value();
  }));
  std::thread worker([&] {
    std::lock_guard lock(mutex);
    (*kept)("done");
    kept.reset();
  });
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray("done"));
  // The worker gave the answer, yet the callback runs here because gui_ lives on this thread.
  EXPECT_EQ(replyThread, QThread::currentThread());
}

TEST_F(MessengerTest, DestroyedHandlerContextRemovesTheHandler) {
  auto* context = new QObject;
  // The handler is tied to the life of this object, which stays on the test's thread; here the
  // platform side is the sender.
  app().setMessageHandler("gui", context, [](const QByteArray&, MessageReply reply) { reply("alive"); });
  std::optional<QByteArray> reply;
  platform().send("gui", "x", &gui_, [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray("alive"));

  // Nobody clears the handler by hand: deleting its context has to be enough.
  delete context;
  // Without this the old "alive" would end the next wait at once.
  reply.reset();
  platform().send("gui", "x", &gui_, [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray());
}

TEST_F(MessengerTest, QueuedMessageForADestroyedContextStillGetsAnswered) {
  echoOnPlatform("p", "!");
  std::optional<QByteArray> reply;
  // Posted to the platform thread, whose context dies before it runs.
  platform_.run([&] {
    // This task occupies the platform thread, so the message can do no more than wait in the queue
    // behind it.
    app().send("p", "x", &gui_, [&](const QByteArray& bytes) { reply = bytes; });
    // Qt discards events posted to a deleted object, so the echo handler does not run and the
    // sender gets an empty answer instead of "x!".
    delete platform_.context();
  });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray());
}

TEST_F(MessengerTest, NoReplyAfterTheReplyContextDied) {
  std::atomic<bool> release{false};
  std::optional<MessageReply> kept;
  platform().setMessageHandler("slow", [&](const QByteArray&, MessageReply reply) {
    kept = reply;
    // Set after the reply is stored: the atomic publishes it, so the code below may touch kept
    // once it has seen true.
    release = true;
  });
  bool called = false;
  auto* owner = new QObject;
  app().send("slow", "x", owner, [&](const QByteArray&) { called = true; });
  ASSERT_TRUE(spinUntil([&] { return release.load(); }));
  // The owner must be gone before the answer is given, otherwise the callback would rightly run.
  delete owner;
  platform_.run([&] {
    (*kept)("late");
    kept.reset();
  });
  // The answer was given on the other thread, so a wrong callback would need these 30 ms to arrive
  // here.
  spinFor(30ms);
  EXPECT_FALSE(called);
}

TEST_F(MessengerTest, MessagesFromOneThreadArriveInOrder) {
  // Written on the platform thread without a lock. Each number is stored before its reply goes
  // out, so after 200 replies the vector is complete and may be read here.
  std::vector<int> seen;
  platform().setMessageHandler("seq", [&](const QByteArray& message, MessageReply reply) {
    seen.push_back(message.toInt());
    reply(message);
  });
  int replies = 0;
  for (int i = 0; i < 200; ++i) app().send("seq", QByteArray::number(i), &gui_, [&](const QByteArray&) { ++replies; });
  ASSERT_TRUE(spinUntil([&] { return replies == 200; }));
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

TEST_F(MessengerTest, ConcurrentSendersAndRegistrations) {
  echoOnPlatform("echo", "");
  std::atomic<int> replies{0};
  // The payloads are "0" to "3", never empty, so an empty reply means that the echo handler was
  // missed during the churn.
  std::atomic<int> nonEmpty{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        app().send("echo", QByteArray::number(t), &gui_, [&](const QByteArray& bytes) {
          ++replies;
          if (!bytes.isEmpty()) ++nonEmpty;
        });
        // Churn on another channel while messages fly.
        const HandlerId id = platform().setMessageHandler("churn", [](const QByteArray&, MessageReply) {});
        // Clearing by id takes away just this thread's registration; if another thread has
        // replaced it meanwhile, the newer one stays.
        platform().clearMessageHandler("churn", id);
      }
    });
  }
  for (auto& s : senders) s.join();
  // Four threads send 100 messages each, which makes 400 replies.
  ASSERT_TRUE(spinUntil([&] { return replies.load() == 400; }));
  EXPECT_EQ(nonEmpty.load(), 400);
}

TEST_F(MessengerTest, MessengerGoneWhileAMessageIsInFlight) {
  std::atomic<bool> entered{false};
  std::atomic<bool> proceed{false};
  platform().setMessageHandler("block", [&](const QByteArray&, MessageReply reply) {
    // While this handler waits it holds the platform thread, so the second message stays queued.
    entered = true;
    while (!proceed) QThread::usleep(100);
    reply("late");
  });
  std::optional<QByteArray> first;
  std::optional<QByteArray> second;
  app().send("block", "1", &gui_, [&](const QByteArray& bytes) { first = bytes; });
  app().send("block", "2", &gui_, [&](const QByteArray& bytes) { second = bytes; });
  // The first message must be inside its handler before the pair goes, or both would find no
  // messenger.
  ASSERT_TRUE(spinUntil([&] { return entered.load(); }));
  pair_.reset();
  // Released after the reset; in the other order the second message could still reach the handler
  // and answer "late".
  proceed = true;
  // The running handler still answers; the queued one finds no messenger and answers empty.
  ASSERT_TRUE(spinUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ(*first, QByteArray("late"));
  EXPECT_EQ(*second, QByteArray());
}

TEST_F(MessengerTest, WeakMessengerDropsAfterTheMessengerIsGone) {
  echoOnPlatform("w", "!");
  // Taken while the pair lives; the handle does not keep it alive, as the reset below shows.
  WeakMessenger weak = app().weak();
  std::optional<QByteArray> reply;
  weak.send("w", "x", &gui_, [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  // Shows that the handle works, so the empty answer further down comes from the lost messenger
  // and not from a bad channel.
  EXPECT_EQ(*reply, QByteArray("x!"));
  pair_.reset();
  reply.reset();
  weak.send("w", "x", &gui_, [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray());
}
