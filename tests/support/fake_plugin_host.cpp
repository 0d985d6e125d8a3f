/*
 * Requests enter on the platform thread through handle, which applies the test's script for that
 * operation and otherwise lets answer play a small state machine of disconnected, connecting and
 * whatever setState sets. State changes go out separately, through the event sink that SinkHandler
 * stores while someone listens. Test methods and the platform thread share the fields of Impl
 * under one mutex that is not recursive, so code here releases it before calling emitState.
 * Construction starts the thread before wiring the messengers, and destruction undoes this in a
 * fixed order.
 */
#include "support/fake_plugin_host.h"

#include "corvel/domain/host_api_codec.h"
#include "corvel/models/host_api_messages.h"

#include <engine/event_channel.h>
#include <engine/standard_codec.h>

#include <QMetaObject>
#include <QTimer>

namespace tovrin::testsupport {

namespace {

namespace contract = tovrin::corvel::contract;
using tovrin::engine::EncodableList;
using tovrin::engine::EncodableValue;
using namespace std::chrono_literals;

// Writes as the plug-in's serializer does: enum indexes as 32-bit integers, errorCode as 64-bit.
class PluginSideCodec final : public tovrin::engine::StandardMessageCodec {
 public:
  // A custom value goes out as its type byte followed by its payload. The state's payload goes
  // straight to the base class as a 32-bit integer, while the snapshot's list comes back through
  // this override, so the list is encoded by the same rules.
  void writeValue(tovrin::engine::ByteWriter& writer, const EncodableValue& value) const override {
    if (const auto* custom = value.getIf<tovrin::engine::CustomEncodableValue>()) {
      if (const auto* state = custom->get<contract::VpnManagerState>()) {
        writer.writeByte(contract::type::kVpnManagerState);
        StandardMessageCodec::writeValue(writer, EncodableValue(static_cast<std::int32_t>(*state)));
        return;
      }
      if (const auto* snapshot = custom->get<tovrin::corvel::VpnConnectionSnapshot>()) {
        writer.writeByte(contract::type::kVpnConnectionSnapshot);
        writeValue(writer, EncodableValue(snapshot->toList()));
        return;
      }
    }
    StandardMessageCodec::writeValue(writer, value);
  }
};

const PluginSideCodec& pluginCodec() {
  static const PluginSideCodec codec;
  return codec;
}

// A success is a list of one element and a failure a list of three, so the two differ by length.
// With no result the list still holds one null: [null], not [].
QByteArray success(const EncodableValue& result = {}) {
  return pluginCodec().encodeMessage(EncodableValue(EncodableList{result}));
}

QByteArray failure(const QString& code, const QString& message) {
  return pluginCodec().encodeMessage(EncodableValue(EncodableList{EncodableValue(code), EncodableValue(message), {}}));
}

// The constructor registers a handler for these operations only, and answer treats whatever its
// branches do not match as the last one, so a new operation needs both an entry here and a branch
// there.
const std::vector<std::string_view> kOperations = {contract::op::kStart, contract::op::kStop,
                                                   contract::op::kUpdateConfiguration, contract::op::kGetCurrentState,
                                                   contract::op::kGetCurrentConnection};

}  // namespace

struct FakePluginHost::Impl {
  QObject appContext;
  QThread thread;
  // Has no parent, because a QObject with a parent cannot be moved to another thread; the
  // destructor deletes it by hand.
  QObject* platformContext = new QObject;
  std::unique_ptr<tovrin::engine::MessengerPair> pair;

  // Guards every field below it. Tests read and write them from their own thread while the
  // platform thread answers requests.
  mutable std::mutex mu;
  std::map<std::string, Script, std::less<>> scripts;
  std::optional<std::chrono::milliseconds> stopDelay = 50ms;
  State state = State::disconnected;
  std::optional<QString> key;
  std::optional<QString> name;
  std::vector<Call> calls;
  std::optional<QString> lastConfig;
  std::unique_ptr<tovrin::engine::EventSink> sink;
  std::unique_ptr<tovrin::engine::EventSink> queryLogSink;

  // The event is a plain 64-bit index, without the type byte that PluginSideCodec puts before a
  // state in a reply.
  void emitState(State s) { emitStateEvent(EncodableValue(static_cast<std::int64_t>(s))); }

  // Takes mu itself, so a caller that still holds it would deadlock. With no listener the event is
  // dropped, not queued.
  void emitStateEvent(const EncodableValue& event) {
    std::lock_guard lock(mu);
    if (sink) sink->success(event);
  }

  // The caller must hold mu. Disconnecting forgets the key and name but keeps lastConfig, so a
  // test can still read the configuration after a stop.
  void setStateLocked(State s) {
    state = s;
    if (s == State::disconnected) {
      key.reset();
      name.reset();
    }
  }

  // Runs on the platform thread. Gives the reply, or nothing when the reply is to be dropped.
  std::optional<QByteArray> answer(std::string_view op, const EncodableValue& args) {
    // A unique_lock, because the start and getCurrentState branches must let go of mu before they
    // emit.
    std::unique_lock lock(mu);
    // Recorded before the arguments are checked, so a start that is then turned down still appears
    // in calls, callsOf and, if its key is a string, startedKeys.
    calls.push_back({std::string(op), args});
    if (op == contract::op::kStart) {
      const auto* list = args.getIf<EncodableList>();
      // Gives null for arguments that are no list, for a list that is too short and for an element
      // that is not a string. With ["k", "n"], text(2) is null and the start fails with the config
      // error.
      const auto text = [list](std::size_t i) -> const QString* {
        return list != nullptr && list->size() > i ? (*list)[i].getIf<QString>() : nullptr;
      };
      const QString message = QString::fromLatin1(contract::error::kArgumentMessage.data());
      // The first bad argument decides the error: [null, null, "c"] reports the connection key,
      // not the server name.
      if (text(0) == nullptr) return failure(QString::fromLatin1(contract::error::kConnectionKeyArgNull.data()), message);
      if (text(1) == nullptr) return failure(QString::fromLatin1(contract::error::kServerNameArgNull.data()), message);
      if (text(2) == nullptr) return failure(QString::fromLatin1(contract::error::kConfigArgNull.data()), message);
      // Connecting counts as active too. Nothing has been stored yet, so a refused start leaves
      // the running key, name and configuration as they were.
      if (state != State::disconnected) {
        return failure(QStringLiteral("vpn_already_active"), QStringLiteral("VPN is already active. Disconnect it first."));
      }
      key = *text(0);
      name = *text(1);
      lastConfig = *text(2);
      state = State::connecting;
      // The connecting event is handed to the sink before the reply is returned. A start goes no
      // further than connecting by itself; a test moves on with setState.
      lock.unlock();
      emitState(State::connecting);
      return success();
    }
    if (op == contract::op::kStop) {
      if (stopDelay) {
        // Even a zero delay waits for a later turn of the event loop, so the stop is answered
        // first. Until the timer fires the old state stands: with the default 50 ms, a start
        // arriving 20 ms after stopping an active tunnel is still refused as already active.
        QTimer::singleShot(*stopDelay, platformContext, [this]() {
          {
            // The inner block ends the lock before emitState takes it again.
            std::lock_guard inner(mu);
            setStateLocked(State::disconnected);
          }
          emitState(State::disconnected);
        });
      }
      return success();
    }
    if (op == contract::op::kUpdateConfiguration) {
      const auto* list = args.getIf<EncodableList>();
      // A list shorter than two elements leaves lastConfig alone, while a second element that is
      // not a string clears it.
      if (list != nullptr && list->size() > 1) {
        const auto* config = (*list)[1].getIf<QString>();
        lastConfig = config == nullptr ? std::nullopt : std::optional<QString>(*config);
      }
      return success();
    }
    if (op == contract::op::kGetCurrentState) {
      // Copied under the lock so that the event and the reply carry the same state, even if a test
      // calls setState in between.
      const State s = state;
      lock.unlock();
      emitState(s);
      return success(tovrin::corvel::toEncodable(s));
    }
    tovrin::corvel::VpnConnectionSnapshot snapshot;
    snapshot.state = state;
    // A state set by setState without an earlier start gives a snapshot with neither key nor name.
    if (state != State::disconnected) {
      snapshot.connectionKey = key;
      snapshot.serverName = name;
    }
    return success(tovrin::corvel::toEncodable(snapshot));
  }

  void handle(std::string_view op, const QByteArray& message, tovrin::engine::MessageReply reply) {
    // The script is copied when the request arrives, so a later call to script does not change an
    // answer that is already waiting.
    Script s;
    {
      std::lock_guard lock(mu);
      if (auto it = scripts.find(op); it != scripts.end()) s = it->second;
    }
    // Captures copies because a delayed answer runs after handle has returned. The order of checks
    // is the precedence: noReply, then rawReply, then an undecodable message, then refusal. The
    // first three end before the call is recorded, so calls does not show them.
    const auto respond = [this, op = std::string(op), message, reply, s]() {
      if (s.noReply) return;  // dropping the reply answers empty
      if (s.rawReply) return reply(*s.rawReply);
      EncodableValue args;
      try {
        args = tovrin::corvel::HostApiCodec::instance().decodeMessage(message);
      } catch (const tovrin::engine::CodecError&) {
        return reply(failure(QStringLiteral("decode_error"), QStringLiteral("Error")));
      }
      // A refused call is recorded but never reaches answer, so the host's state does not change
      // and no event is sent.
      if (s.refusal) {
        {
          std::lock_guard lock(mu);
          calls.push_back({op, args});
        }
        return reply(failure(s.refusal->first, s.refusal->second));
      }
      if (auto bytes = answer(op, args)) reply(*bytes);
    };
    if (s.delay > 0ms) {
      // Waiting on a timer keeps the platform thread free, so a request that comes later can be
      // answered before this one.
      QTimer::singleShot(s.delay, platformContext, respond);
    } else {
      respond();
    }
  }
};

namespace {

// Keeps the sink of one event channel in `slot`. The state channel answers a listen with the
// last state at once, as the plug-in does; the plug-in registers the query-log channel but never
// sends on it, so tests push rows by hand.
class SinkHandler final : public tovrin::engine::StreamHandler {
 public:
  using Slot = std::unique_ptr<tovrin::engine::EventSink> FakePluginHost::Impl::*;
  // The slot is a pointer to a member of Impl, which lets one class serve both channels. The
  // handler does not own impl, which must outlive it.
  SinkHandler(FakePluginHost::Impl* impl, Slot slot, bool replayState) : impl_(impl), slot_(slot), replay_(replayState) {}

  std::optional<tovrin::engine::MethodError> onListen(const EncodableValue&, std::unique_ptr<tovrin::engine::EventSink> sink) override {
    FakePluginHost::State last;
    {
      std::lock_guard lock(impl_->mu);
      impl_->*slot_ = std::move(sink);
      last = impl_->state;
    }
    // Sent after the block above has released mu, and after the sink is stored, since emitState
    // looks the sink up again.
    if (replay_) impl_->emitState(last);
    return std::nullopt;
  }
  // From here on events for this channel are dropped, and emitQueryLogEvent returns false once its
  // own slot is empty.
  std::optional<tovrin::engine::MethodError> onCancel(const EncodableValue&) override {
    std::lock_guard lock(impl_->mu);
    (impl_->*slot_).reset();
    return std::nullopt;
  }

 private:
  FakePluginHost::Impl* impl_;
  Slot slot_;
  bool replay_;
};

}  // namespace

FakePluginHost::FakePluginHost() : impl_(std::make_unique<Impl>()) {
  // Moved before the messenger pair is built on it, so that its timers and queued calls run on the
  // platform thread. appContext stays on the constructing thread.
  impl_->platformContext->moveToThread(&impl_->thread);
  impl_->thread.start();
  impl_->pair = std::make_unique<tovrin::engine::MessengerPair>(&impl_->appContext, impl_->platformContext);
  // The handlers keep this raw pointer; it stays valid because Impl lives on the heap until the
  // destructor has finished.
  Impl* impl = impl_.get();
  for (std::string_view op : kOperations) {
    const QString channel = QString::fromStdString(contract::hostApiChannel(op));
    impl_->pair->platform().setMessageHandler(
        channel, impl_->platformContext,
        [impl, op](const QByteArray& message, tovrin::engine::MessageReply reply) { impl->handle(op, message, reply); });
  }
  tovrin::engine::EventChannel(impl_->pair->platform(), QString::fromLatin1(contract::kStateEventChannel.data()))
      .setStreamHandler(impl_->platformContext, std::make_unique<SinkHandler>(impl, &Impl::sink, true));
  tovrin::engine::EventChannel(impl_->pair->platform(), QString::fromLatin1(contract::kQueryLogEventChannel.data()))
      .setStreamHandler(impl_->platformContext, std::make_unique<SinkHandler>(impl, &Impl::queryLogSink, false));
}

FakePluginHost::~FakePluginHost() {
  // Let pending platform work finish before the messenger goes.
  QMetaObject::invokeMethod(impl_->platformContext, [impl = impl_.get()]() {
    // The call blocks until the platform thread has run this, so the host must not be destroyed on
    // that thread, where it would wait for itself.
    std::lock_guard lock(impl->mu);
    impl->sink.reset();
    impl->queryLogSink.reset();
  }, Qt::BlockingQueuedConnection);
  impl_->pair.reset();
  impl_->thread.quit();
  impl_->thread.wait();
  // Deleted only after wait has returned, as an object must not be deleted from outside while its
  // thread still runs. A stop timer still pending then never fires.
  delete impl_->platformContext;
}

tovrin::engine::BinaryMessenger& FakePluginHost::appMessenger() { return impl_->pair->app(); }
QObject* FakePluginHost::platformContext() { return impl_->platformContext; }

tovrin::engine::BinaryMessenger& FakePluginHost::platformMessenger() { return impl_->pair->platform(); }

// The script holds for every later call of the operation until another replaces it; a default
// Script brings back the normal answers.
void FakePluginHost::script(std::string_view operation, Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[std::string(operation)] = std::move(script);
}

// Read when a stop is handled, so a disconnect that is already scheduled keeps its old delay.
void FakePluginHost::setStopDelay(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(impl_->mu);
  impl_->stopDelay = delay;
}

void FakePluginHost::setState(State state) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->setStateLocked(state);
  }
  impl_->emitState(state);
}

void FakePluginHost::emitStateEvent(const tovrin::engine::EncodableValue& event) { impl_->emitStateEvent(event); }

// The check and the send share one lock, so a cancel cannot remove the sink between them.
bool FakePluginHost::emitQueryLogEvent(const tovrin::engine::EncodableValue& event) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->queryLogSink) return false;
  impl_->queryLogSink->success(event);
  return true;
}

bool FakePluginHost::hasStateListener() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sink != nullptr;
}

bool FakePluginHost::hasQueryLogListener() const {
  std::lock_guard lock(impl_->mu);
  return impl_->queryLogSink != nullptr;
}

FakePluginHost::State FakePluginHost::state() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

// Returns a copy, which lets callsOf and startedKeys loop over it without holding the lock while
// new calls arrive.
std::vector<FakePluginHost::Call> FakePluginHost::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::size_t FakePluginHost::callsOf(std::string_view operation) const {
  std::size_t n = 0;
  for (const auto& c : calls()) n += c.operation == operation ? 1 : 0;
  return n;
}

std::vector<QString> FakePluginHost::startedKeys() const {
  std::vector<QString> keys;
  for (const auto& c : calls()) {
    if (c.operation != corvel::contract::op::kStart) continue;
    const auto* list = c.arguments.getIf<engine::EncodableList>();
    // Starts without a string key are skipped, so this list can be shorter than callsOf for start.
    if (list != nullptr && !list->empty() && (*list)[0].getIf<QString>() != nullptr) {
      keys.push_back(*(*list)[0].getIf<QString>());
    }
  }
  return keys;
}

std::optional<QString> FakePluginHost::lastConfig() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lastConfig;
}

}  // namespace tovrin::testsupport
