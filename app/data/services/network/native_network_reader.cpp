/*
 * Sends one method call over an engine channel and gives its reply as JSON. The reply callback
 * settles a completer that capture() awaits, and toJson() converts nested lists and maps by
 * recursion.
 */
#include "data/services/network/native_network_reader.h"

#include "common/async/future.h"
#include "engine/method_channel.h"

#include <stdexcept>

namespace tovrin {

NativeNetworkReader::NativeNetworkReader(engine::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {}

ScopedTask<Json> NativeNetworkReader::capture() {
  Completer<Json> reply;
  const engine::MethodChannel channel(messenger_, QString::fromLatin1(kChannelName));
  channel.invokeMethod(QString::fromLatin1(kCaptureMethod), {}, this, [reply](const engine::MethodResponse& r) mutable {
    // A successful reply that holds null or a list fails as well, so a caller that gets a value
    // has a JSON object.
    if (r.isSuccess() && r.value().is<engine::EncodableMap>()) {
      reply.complete(toJson(r.value()));
    } else {
      reply.completeError(std::runtime_error("no native network capture"));
    }
  });
  co_return co_await reply.future();
}

Json NativeNetworkReader::toJson(const engine::EncodableValue& value) {
  if (const auto* b = value.getIf<bool>()) return *b;
  if (const auto i = value.integer()) return *i;
  if (const auto* d = value.getIf<double>()) return *d;
  if (const auto* s = value.getIf<QString>()) return s->toStdString();
  if (const auto* list = value.getIf<engine::EncodableList>()) {
    Json out = Json::array();
    for (const auto& e : *list) out.push_back(toJson(e));
    return out;
  }
  if (const auto* map = value.getIf<engine::EncodableMap>()) {
    Json out = Json::object();
    for (const auto& [k, v] : map->entries()) {
      // An entry whose key is not text is dropped, while an unsupported value under a text key
      // stays as null: {1: "a", "b": 2} becomes {"b": 2}.
      if (const auto* key = k.getIf<QString>()) out[key->toStdString()] = toJson(v);
    }
    return out;
  }
  return nullptr;
}

}  // namespace tovrin
