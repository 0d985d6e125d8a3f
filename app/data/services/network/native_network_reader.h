#pragma once

#include "common/async/lifetime_scope.h"
#include "common/json/json.h"

#include <QObject>
#include <qcoro/qcorotask.h>

namespace tovrin::engine {
class BinaryMessenger;
class EncodableValue;
}  // namespace tovrin::engine

namespace tovrin {

// Asks the native side for its network capture on "tovrin/diagnostic_network". Nothing native
// answers it on the desktop, so the call fails and the connectivity facility is used.
class NativeNetworkReader final : public QObject {
 public:
  static constexpr char kChannelName[] = "tovrin/diagnostic_network";
  static constexpr char kCaptureMethod[] = "capture";

  explicit NativeNetworkReader(engine::BinaryMessenger& messenger, QObject* parent = nullptr);

  // The capture map; fails on an error reply, a missing handler or an answer that is not a map.
  // Ends with this object, whether or not anything ever answers.
  ScopedTask<Json> capture();

  // Texts, booleans, numbers, lists and maps with text keys; anything else becomes null.
  static Json toJson(const engine::EncodableValue& value);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  engine::BinaryMessenger& messenger_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
