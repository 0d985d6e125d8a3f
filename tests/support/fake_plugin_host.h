#pragma once

// An in-process stand-in for the native VPN plug-in on the engine's messenger: answers the host
// API and feeds the state event channel the way the plug-in does (start emits connecting, stop
// answers at once and emits disconnected later, getCurrentState re-emits its answer), on its
// own platform thread. Tests script delays, refusals, missing and malformed replies.

#include <corvel/host_api_contract.h>
#include <engine/binary_messenger.h>
#include <engine/encodable_value.h>

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::testsupport {

class FakePluginHost {
 public:
  using State = corvel::contract::VpnManagerState;

  // How one operation answers; the default answers as the plug-in does.
  struct Script {
    std::chrono::milliseconds delay{0};
    bool noReply = false;                  // the handler drops the reply (the sender gets an empty one)
    std::optional<QByteArray> rawReply;    // sent as is, e.g. bytes the codec cannot read
    std::optional<std::pair<QString, QString>> refusal;  // error reply [code, message, null]

    static Script silent() {
      Script s;
      s.noReply = true;
      return s;
    }
    static Script raw(QByteArray bytes) {
      Script s;
      s.rawReply = std::move(bytes);
      return s;
    }
    static Script refuse(QString code, QString message) {
      Script s;
      s.refusal = std::pair{std::move(code), std::move(message)};
      return s;
    }
    static Script delayed(std::chrono::milliseconds by) {
      Script s;
      s.delay = by;
      return s;
    }
  };

  struct Call {
    std::string operation;
    tovrin::engine::EncodableValue arguments;
  };

  // Starts the platform thread and wires both ends of a fresh messenger pair.
  FakePluginHost();
  ~FakePluginHost();

  tovrin::engine::BinaryMessenger& appMessenger();
  tovrin::engine::BinaryMessenger& platformMessenger();
  // The host's platform thread's context object: what lives beside the plug-in there (the
  // runner's channel) is made and destroyed on it.
  QObject* platformContext();

  void script(std::string_view operation, Script script);
  // Delay between a stop's answer and the disconnected event; none means never.
  void setStopDelay(std::optional<std::chrono::milliseconds> delay);
  void setState(State state);  // as if the plug-in resolved a new state (emits it)
  // Sends any value on the state channel, leaving the host's state alone (odd values included).
  void emitStateEvent(const tovrin::engine::EncodableValue& event);
  // False when nobody listens to the query-log channel yet.
  bool emitQueryLogEvent(const tovrin::engine::EncodableValue& event);
  // Whether a listen reached the host (listens cross threads, so tests wait for this).
  bool hasStateListener() const;
  bool hasQueryLogListener() const;
  State state() const;
  std::vector<Call> calls() const;
  // How many calls of one operation arrived.
  std::size_t callsOf(std::string_view operation) const;
  // The first argument (the server key) of every start, in arrival order.
  std::vector<QString> startedKeys() const;
  std::optional<QString> lastConfig() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::testsupport
