/*
 * Connects the application to the plug-in in both directions. Calls go out through client_, with
 * configurations first encoded to text. Events come in through a SharedEventStream, which passes
 * raw values to the facades on the same messenger and channel; each facade turns them into states
 * or query-log rows and republishes them on its own broadcasts. The facades own the shared stream
 * jointly, while the registry only observes it, so it ends with its last owner.
 */
#include "corvel/domain/corvel_impl.h"

#include "corvel/models/platform_exception.h"

#include <engine/event_channel.h>

#include <map>

namespace tovrin::corvel {

namespace detail {

// One listen per messenger and event channel, shared by every facade on that messenger: a
// second facade (say, from an abandoned start-up) joins the live listen instead of replacing
// the channel's handler and silently taking the first one's events.
class SharedEventStream {
 public:
  static std::shared_ptr<SharedEventStream> of(engine::BinaryMessenger& messenger, const QString& channel) {
    // A new key gets an empty weak pointer, which fails to lock just like an expired one, so both
    // cases lead to creation. The reference stays valid while the constructor runs, because
    // inserting into a std::map does not move its other entries.
    auto& slot = registry()[{&messenger, channel}];
    if (auto live = slot.lock()) return live;
    auto created = std::shared_ptr<SharedEventStream>(new SharedEventStream(messenger, channel));
    slot = created;
    return created;
  }

  ~SharedEventStream() {
    // The callbacks capture this, so the subscription is dropped first, while events still exists.
    // The registry entry goes after it, so that dead keys do not pile up.
    subscription_.reset();
    registry().erase({messenger_, channel_});
  }

  Broadcast<engine::EncodableValue> events;

 private:
  using Key = std::pair<const engine::BinaryMessenger*, QString>;
  static std::map<Key, std::weak_ptr<SharedEventStream>>& registry() {
    static std::map<Key, std::weak_ptr<SharedEventStream>> streams;
    return streams;
  }

  SharedEventStream(engine::BinaryMessenger& messenger, QString channel)
      : messenger_(&messenger), channel_(std::move(channel)) {
    engine::EventCallbacks callbacks;
    callbacks.onEvent = [this](const engine::EncodableValue& event) { events.add(event); };
    callbacks.onError = [this](const engine::MethodError& error) {
      events.addError(std::make_exception_ptr(PlatformException(error.code, error.message)));
    };
    // Comes last, when the callbacks are complete. It must use channel_, because the channel
    // parameter has been moved from.
    subscription_ = engine::EventChannel(messenger, channel_).listen({}, &context_, std::move(callbacks));
  }

  const engine::BinaryMessenger* messenger_;
  QString channel_;
  QObject context_;
  std::unique_ptr<engine::EventSubscription> subscription_;
};

}  // namespace detail

namespace {

QString eventChannel(std::string_view name) { return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())); }

// The event's text form, which the query-log payload is parsed from.
std::string eventText(const engine::EncodableValue& event) {
  // Strings pass unchanged. Null, booleans and numbers become JSON text that parses but then fails
  // the object test, so they are reported as "not a JSON object"; other kinds throw below.
  if (const auto* s = event.getIf<QString>()) return s->toStdString();
  if (event.isNull()) return "null";
  if (const auto* b = event.getIf<bool>()) return *b ? "true" : "false";
  if (const auto i = event.integer()) return std::to_string(*i);
  if (const auto* d = event.getIf<double>()) return Json(*d).dump();
  throw FormatException("Query-log event is not a JSON text");
}

}  // namespace

CorvelImpl::CorvelImpl(engine::BinaryMessenger& messenger)
    : messenger_(messenger),
      client_(messenger),
      states_(Broadcast<VpnManagerState>::Options{.onListen = [this]() { listenStates(); }, .onCancel = {}}),
      queryLogs_(Broadcast<QueryLogRow>::Options{.onListen = [this]() { listenQueryLogs(); }, .onCancel = {}}) {}

CorvelImpl::~CorvelImpl() = default;

VpnManagerState CorvelImpl::stateFromEvent(const engine::EncodableValue& event) {
  const auto index = event.integer();
  // Checked before the cast, so that a missing, negative or too large index reads as disconnected
  // and not as a value outside the enum.
  if (!index || *index < 0 || *index >= ::tovrin::corvel::contract::kVpnManagerStateCount) {
    return VpnManagerState::disconnected;
  }
  return static_cast<VpnManagerState>(*index);
}

void CorvelImpl::listenStates() {
  if (stateEvents_) return;  // kept for the life of the facade, also while nobody listens
  stateEvents_ = detail::SharedEventStream::of(messenger_, eventChannel(::tovrin::corvel::contract::kStateEventChannel));
  stateEventsSub_ = stateEvents_->events.listen(
      [this](const engine::EncodableValue& event) {
        const VpnManagerState state = stateFromEvent(event);
        // The last state outlives errors and changes of listener: connected, an error, connected
        // again gives one state and one error. An unreadable event counts as disconnected, so it
        // is dropped after a real disconnected.
        if (previousState_ == state) return;
        previousState_ = state;
        states_.add(state);
      },
      [this](std::exception_ptr error) { states_.addError(error); });
}

void CorvelImpl::listenQueryLogs() {
  if (queryLogEvents_) return;
  queryLogEvents_ =
      detail::SharedEventStream::of(messenger_, eventChannel(::tovrin::corvel::contract::kQueryLogEventChannel));
  queryLogEventsSub_ = queryLogEvents_->events.listen(
      [this](const engine::EncodableValue& event) {
        std::optional<QueryLogRow> row;
        try {
          const std::optional<Json> parsed = json::tryParse(eventText(event));
          if (!parsed) throw FormatException("Query-log event is not a JSON text");
          if (!parsed->is_object()) throw FormatException("Query-log event is not a JSON object");
          row = queryLogEncoder_.convert(*parsed);
        } catch (...) {
          queryLogs_.addError(std::current_exception());
          return;
        }
        // Outside the try, so an exception from delivering the row is not reported as an
        // unreadable row. The row is set here, since the catch returns.
        queryLogs_.add(*row);
      },
      [this](std::exception_ptr error) { queryLogs_.addError(error); });
}

ScopedTask<void> CorvelImpl::startScoped(Configuration configuration, QString connectionKey,
                                         std::optional<AndroidPerAppSplitConfig> perAppSplitConfig, QString serverName) {
  // Encoding comes before the call, so a failure there leaves the plug-in untouched.
  QString config = encoder_.convert(configuration);
  // The client takes key, server name and configuration text in this order, unlike this method.
  // All three are QString, so a swap would still compile.
  co_await client_.start(std::move(connectionKey), std::move(serverName), std::move(config),
                         std::move(perAppSplitConfig));
}

ScopedTask<void> CorvelImpl::stopScoped() { co_await client_.stop(); }

ScopedTask<VpnManagerState> CorvelImpl::getCurrentStateScoped() { co_return co_await client_.getCurrentState(); }

ScopedTask<VpnConnectionSnapshot> CorvelImpl::getCurrentConnectionScoped() {
  co_return co_await client_.getCurrentConnection();
}

ScopedTask<void> CorvelImpl::updateConfigurationScoped(std::optional<Configuration> configuration,
                                                       std::optional<QString> serverName,
                                                       std::optional<AndroidPerAppSplitConfig> perAppSplitConfig) {
  // Stays empty without a configuration, so the plug-in can tell "none" from a text.
  std::optional<QString> text;
  if (configuration) text = encoder_.convert(*configuration);
  co_await client_.updateConfiguration(std::move(serverName), std::move(text), std::move(perAppSplitConfig));
}

}  // namespace tovrin::corvel
