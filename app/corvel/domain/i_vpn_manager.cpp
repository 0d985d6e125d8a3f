/*
 * Sends each host operation as one message on its own channel and turns the reply into a result or
 * an exception. The public methods pack their arguments into a positional list and pass it to
 * call, which sends it and waits; resultOf then sorts the reply into success or failure. The two
 * getters also check that the decoded value has the C++ type they promise. Exceptions raised while
 * a reply is handled travel through the Completer to the awaiting coroutine.
 */
#include "corvel/domain/i_vpn_manager.h"

#include "common/async/future.h"
#include "common/async/worker_reply.h"
#include "corvel/domain/host_api_codec.h"
#include "corvel/models/platform_exception.h"

namespace tovrin::corvel {

namespace {

namespace op = ::tovrin::corvel::contract::op;
using engine::EncodableList;
using engine::EncodableValue;

// An absent value becomes an explicit null, so the request keeps its length and the later
// arguments keep their positions.
EncodableValue optionalText(const std::optional<QString>& v) { return v ? EncodableValue(*v) : EncodableValue(); }

EncodableValue optionalConfig(const std::optional<AndroidPerAppSplitConfig>& v) {
  return v ? toEncodable(*v) : EncodableValue();
}

// The codec has already built the typed object, so this only checks which type is held. A plain
// value or another custom type throws, and what is used just for the message.
template <class T>
T customResult(const EncodableValue& value, const char* what) {
  const auto* custom = value.getIf<engine::CustomEncodableValue>();
  const T* held = custom == nullptr ? nullptr : custom->get<T>();
  if (held == nullptr) throw HostApiTypeError(std::string("host API result is not a ") + what);
  return *held;
}

}  // namespace

IVpnManager::IVpnManager(engine::BinaryMessenger& messenger, QString channelSuffix)
    : messenger_(messenger), suffix_(std::move(channelSuffix)) {}

IVpnManager::~IVpnManager() = default;

// The suffix goes at the very end of the channel name, so clients with different suffixes use
// different channels.
QString IVpnManager::channelName(std::string_view operation) const {
  return QString::fromStdString(::tovrin::corvel::contract::hostApiChannel(operation)) + suffix_;
}

// The length of the list tells the outcome: two or more elements are an error as code, message and
// details, fewer are a success. For example ["busy", null, null] throws a PlatformException with
// code "busy" and no message, while [null] is a success that holds no value.
EncodableValue IVpnManager::resultOf(const QString& channel, const engine::ChannelReply& reply, bool requiresResult) {
  if (reply.isEmpty()) {
    throw PlatformException(QStringLiteral("channel-error"),
                            QStringLiteral("Unable to establish connection on channel: \"") + channel +
                                QStringLiteral("\"."));
  }
  const EncodableValue decoded = reply.value();
  const auto* list = decoded.getIf<EncodableList>();
  if (list == nullptr) throw HostApiTypeError("host API reply is not a list");
  if (list->size() > 1) {
    const auto* code = (*list)[0].getIf<QString>();
    if (code == nullptr) throw HostApiTypeError("host API error code is not a text");
    std::optional<QString> message;
    // The message may be null and is then left out, but any other value that is not text means a
    // malformed reply.
    if (const auto* text = (*list)[1].getIf<QString>()) {
      message = *text;
    } else if (!(*list)[1].isNull()) {
      throw HostApiTypeError("host API error message is not a text");
    }
    std::shared_ptr<const EncodableValue> details;
    // Details are optional in two ways: the third element may be missing or null, and both leave
    // the pointer empty.
    if (list->size() > 2 && !(*list)[2].isNull()) details = std::make_shared<const EncodableValue>((*list)[2]);
    throw PlatformException(*code, std::move(message), std::move(details));
  }
  // Operations without a result finish here, so an empty list or [null] is a normal answer for
  // them.
  if (!requiresResult) return {};
  if (list->empty() || (*list)[0].isNull()) {
    throw PlatformException(QStringLiteral("null-error"),
                            QStringLiteral("Host platform returned null value for non-null return value."));
  }
  return (*list)[0];
}

ScopedTask<EncodableValue> IVpnManager::call(std::string_view operation, EncodableValue request,
                                             bool requiresResult) {
  const QString channel = channelName(operation);
  Completer<EncodableValue> done;
  // A reply dropped with this manager fails the wait on a later turn instead of leaving it open.
  auto pending = std::make_shared<detail::WorkerReply<EncodableValue>>(done);
  // The channel object is a temporary that is gone once send returns. The callback therefore
  // captures its own copies of the channel name and the flag, and shares ownership of pending.
  engine::BasicMessageChannel(messenger_, channel, HostApiCodec::instance())
      .send(request, &replyContext_, [pending, channel, requiresResult](const engine::ChannelReply& reply) mutable {
        Completer<EncodableValue>& answer = pending->completer();
        try {
          answer.complete(resultOf(channel, reply, requiresResult));
        } catch (...) {
          // Catching everything here hands the failure to the awaiter instead of letting it escape
          // into the code that delivers the reply.
          answer.completeError(std::current_exception());
        }
      });
  co_return co_await done.future();
}

// The host reads these by position: connection key, server name, configuration text, then the
// split settings or null.
ScopedTask<void> IVpnManager::start(QString connectionKey, QString serverName, QString config,
                                    std::optional<AndroidPerAppSplitConfig> perAppSplitConfig) {
  // Built before the co_await: a braced list inside it miscompiles on g++ 12.
  EncodableList request{EncodableValue(connectionKey), EncodableValue(serverName), EncodableValue(config),
                        optionalConfig(perAppSplitConfig)};
  co_await call(op::kStart, EncodableValue(std::move(request)), false);
}

ScopedTask<void> IVpnManager::stop() { co_await call(op::kStop, EncodableValue(), false); }

ScopedTask<void> IVpnManager::updateConfiguration(std::optional<QString> serverName, std::optional<QString> config,
                                                  std::optional<AndroidPerAppSplitConfig> perAppSplitConfig) {
  // All three slots are sent even when empty; a null marks a value the caller did not supply.
  EncodableList request{optionalText(serverName), optionalText(config), optionalConfig(perAppSplitConfig)};
  co_await call(op::kUpdateConfiguration, EncodableValue(std::move(request)), false);
}

ScopedTask<VpnManagerState> IVpnManager::getCurrentState() {
  // With requiresResult set, a missing state has already been thrown as "null-error", so
  // customResult only meets values that are not null.
  const EncodableValue result = co_await call(op::kGetCurrentState, EncodableValue(), true);
  co_return customResult<VpnManagerState>(result, "VpnManagerState");
}

ScopedTask<VpnConnectionSnapshot> IVpnManager::getCurrentConnection() {
  const EncodableValue result = co_await call(op::kGetCurrentConnection, EncodableValue(), true);
  co_return customResult<VpnConnectionSnapshot>(result, "VpnConnectionSnapshot");
}

}  // namespace tovrin::corvel
