#pragma once

#include "common/async/lifetime_scope.h"
#include "corvel/models/host_api_messages.h"

#include <engine/basic_message_channel.h>
#include <engine/binary_messenger.h>

#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace tovrin::corvel {

// A reply of the wrong shape (a result of another type, an error code that is not text).
class HostApiTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's client of the plug-in's host API: one channel per operation, every
// message in HostApiCodec. Failures: PlatformException ("channel-error" when nothing answers,
// the plug-in's code/message/details for an error reply, "null-error" for a missing result),
// engine::CodecError for bytes that cannot be read, HostApiTypeError for a wrong shape.
// Nothing here times out or retries; callers bound their waits.
class IVpnManager {
 public:
  // Replies are delivered on the thread of the object that creates the client.
  explicit IVpnManager(engine::BinaryMessenger& messenger, QString channelSuffix = {});
  ~IVpnManager();

  // A call still waiting for its reply when the client goes ends with it (its awaiter, if
  // alive, gets OwnerGone), whether or not the host ever answers.
  ScopedTask<void> start(QString connectionKey, QString serverName, QString config,
                         std::optional<AndroidPerAppSplitConfig> perAppSplitConfig);
  ScopedTask<void> stop();
  ScopedTask<void> updateConfiguration(std::optional<QString> serverName, std::optional<QString> config,
                                       std::optional<AndroidPerAppSplitConfig> perAppSplitConfig);
  ScopedTask<VpnManagerState> getCurrentState();
  ScopedTask<VpnConnectionSnapshot> getCurrentConnection();

  QString channelName(std::string_view operation) const;

  // Turns a reply into element 0 of a success (null when `requiresResult` is false and there
  // is none), or throws as the class comment says.
  static engine::EncodableValue resultOf(const QString& channel, const engine::ChannelReply& reply,
                                         bool requiresResult);

 private:
  ScopedTask<engine::EncodableValue> call(std::string_view operation, engine::EncodableValue request,
                                          bool requiresResult);

  engine::BinaryMessenger& messenger_;
  QString suffix_;
  // Replies land here; owned by the client so a reply never outlives it.
  QObject replyContext_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  LifetimeScope lifetime_;
};

}  // namespace tovrin::corvel
