/*
 * Answers host API calls by routing the channel of each operation to a manager method. The table's
 * entry for the channel decodes the arguments it needs, calls the manager and packs the outcome
 * into a reply list, whose length tells success (one item) from failure (three items). Argument
 * problems are thrown by the helpers and turned into error replies by the handler that
 * setUpHostApi installs. The binding it returns records channel names and handler ids, which
 * unbind needs to take the same handlers off again.
 */
#include "host_api.h"

#include "host_api_codec.h"
#include "host_api_messages.h"

#include "engine/basic_message_channel.h"

#include <functional>

namespace tovrin::corvel_native {
namespace {

namespace op = corvel::contract::op;
using engine::CustomEncodableValue;
using engine::EncodableList;
using engine::EncodableValue;

// An empty suffix leaves the contract's name as it is, without a trailing dot; a suffix "a"
// appends ".a".
QString channelName(std::string_view operation, const QString& suffix) {
  QString name = QString::fromStdString(corvel::contract::hostApiChannel(operation));
  if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
  return name;
}

// The third item is the details slot and stays null; it must be there, since three items mark a
// failure.
EncodableValue errorReply(const ManagerError& error) {
  return EncodableList{engine::textFromUtf8(error.code), engine::textFromUtf8(error.message),
                       EncodableValue()};
}

// For argument failures the specific text goes into the code slot, and the message is the same
// constant each time.
EncodableValue errorReply(std::string_view text) {
  return EncodableList{engine::textFromUtf8(text), engine::textFromUtf8(corvel::contract::error::kArgumentMessage),
                       EncodableValue()};
}

// An operation without a result still answers with a one-item list, holding null.
EncodableValue successReply(EncodableValue result = {}) { return EncodableList{std::move(result)}; }

EncodableValue replyFor(const std::optional<ManagerError>& error) {
  return error ? errorReply(*error) : successReply();
}

// Thrown for a null required argument; answered with its text as the code.
struct NullArgument {
  // A view, not a copy, so the text must outlive the throw; the callers here pass contract
  // constants.
  std::string_view text;
};

// The returned reference points into the message and is valid only as long as the message is.
const EncodableList& requestList(const EncodableValue& message) {
  const auto* list = message.getIf<EncodableList>();
  if (!list) throw HostApiTypeError("Request is not a list");
  return *list;
}

// Null and a wrong type fail differently: null throws NullArgument with the caller's text for that
// argument, another type throws HostApiTypeError.
std::string requiredText(const EncodableList& args, std::size_t i, std::string_view nullText) {
  const EncodableValue& v = args.at(i);
  if (v.isNull()) throw NullArgument{nullText};
  const auto* text = v.getIf<QString>();
  if (!text) throw HostApiTypeError("Argument is not a text");
  return text->toStdString();
}

// Unlike requiredText this does not throw on a wrong type: a value that is not text counts as not
// given, just like null.
std::optional<std::string> textOrNothing(const EncodableValue& v) {
  const auto* text = v.getIf<QString>();
  if (!text) return std::nullopt;
  return text->toStdString();
}

// Null means no configuration was given. Otherwise the value must be a custom value that holds
// this very class, and a copy of it is returned.
std::optional<AndroidPerAppSplitConfig> perAppConfig(const EncodableValue& v) {
  if (v.isNull()) return std::nullopt;
  const auto* custom = v.getIf<CustomEncodableValue>();
  const auto* config = custom ? custom->get<AndroidPerAppSplitConfig>() : nullptr;
  if (!config) throw HostApiTypeError("Argument is not an AndroidPerAppSplitConfig");
  return *config;
}

using Operation = std::function<EncodableValue(IVpnManager&, const EncodableValue&)>;

// Arguments are checked in list order, so the first bad one decides the error, and the manager is
// not called unless they all pass. The split configuration is handed over as a pointer to a local,
// valid only during the call.
EncodableValue startOperation(IVpnManager& manager, const EncodableValue& message) {
  const EncodableList& args = requestList(message);
  const std::string key = requiredText(args, 0, corvel::contract::error::kConnectionKeyArgNull);
  const std::string name = requiredText(args, 1, corvel::contract::error::kServerNameArgNull);
  const std::string config = requiredText(args, 2, corvel::contract::error::kConfigArgNull);
  const auto perApp = perAppConfig(args.at(3));
  return replyFor(manager.start(key, name, config, perApp ? &*perApp : nullptr));
}

EncodableValue updateConfigurationOperation(IVpnManager& manager, const EncodableValue& message) {
  const EncodableList& args = requestList(message);
  const auto serverName = textOrNothing(args.at(0));
  const auto config = textOrNothing(args.at(1));
  const auto perApp = perAppConfig(args.at(2));
  return replyFor(manager.updateConfiguration(serverName, config, perApp ? &*perApp : nullptr));
}

// Calls `wrap` only on success, so the wrappers in the table never see an error.
template <class T, class Wrap>
EncodableValue resultReply(const ErrorOr<T>& result, Wrap wrap) {
  if (const auto* error = std::get_if<ManagerError>(&result)) return errorReply(*error);
  return successReply(wrap(std::get<T>(result)));
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<std::pair<std::string_view, Operation>>& operations() {
  static const std::vector<std::pair<std::string_view, Operation>> table = {
      {op::kStart, startOperation},
      {op::kStop, [](IVpnManager& m, const EncodableValue&) { return replyFor(m.stop()); }},
      {op::kUpdateConfiguration, updateConfigurationOperation},
      {op::kGetCurrentState,
       [](IVpnManager& m, const EncodableValue&) {
         return resultReply(m.getCurrentState(),
                            [](VpnManagerState s) { return EncodableValue(CustomEncodableValue::of(s)); });
       }},
      {op::kGetCurrentConnection,
       [](IVpnManager& m, const EncodableValue&) {
         return resultReply(m.getCurrentConnection(), [](const VpnConnectionSnapshot& s) {
           return EncodableValue(CustomEncodableValue::of(s));
         });
       }},
      {op::kClearPersistentState,
       [](IVpnManager& m, const EncodableValue&) { return replyFor(m.clearPersistentState()); }},
      {op::kListLaunchableRivu,
       [](IVpnManager& m, const EncodableValue&) {
         return resultReply(m.listLaunchableRivu(), [](const std::vector<InstalledVpnApp>& apps) {
           EncodableList list;
           for (const auto& app : apps) list.emplace_back(CustomEncodableValue::of(app));
           return EncodableValue(std::move(list));
         });
       }},
  };
  return table;
}

}  // namespace

// The list is emptied afterwards, so a second call has nothing left to remove.
void HostApiBinding::unbind(const engine::WeakMessenger& messenger) {
  for (const auto& [channel, id] : handlers) messenger.clearMessageHandler(channel, id);
  handlers.clear();
}

HostApiBinding setUpHostApi(engine::BinaryMessenger& messenger, IVpnManager* manager, const QString& suffix) {
  HostApiBinding binding;
  for (const auto& [operation, body] : operations()) {
    const QString name = channelName(operation, suffix);
    engine::BasicMessageChannel channel(messenger, name, HostApiCodecSerializer::instance());
    if (!manager) {
      // No id is recorded on this path, so without a manager the returned binding is empty.
      channel.setMessageHandler(nullptr);
      continue;
    }
    const auto id = channel.setMessageHandler(
        [manager, body = body](const EncodableValue& message, const engine::ValueReply& reply) {
          // The answer is filled in inside the try block and sent after it, so success and the
          // failures caught here share a single reply call.
          EncodableValue answer;
          try {
            answer = body(*manager, message);
          } catch (const NullArgument& e) {
            // NullArgument does not derive from std::exception, so the handler below would not
            // catch it.
            answer = errorReply(e.text);
          } catch (const std::exception& e) {
            answer = errorReply(e.what());
          }
          reply(answer);
        });
    binding.handlers.emplace_back(name, id);
  }
  return binding;
}

}  // namespace tovrin::corvel_native
