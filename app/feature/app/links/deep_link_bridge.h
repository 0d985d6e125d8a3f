#pragma once

#ifndef Q_MOC_RUN
#include "common/async/future.h"
#endif

#include <QObject>
#include <QUrl>
#include <optional>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

namespace engine {
class BinaryMessenger;
}

// The runner's link channel "tovrin/windows" as the application sees it: links forwarded by later
// starts arrive as linkReceived; the link that started the program is asked for once. Texts from
// the runner are outside input: a text that does not parse strictly is dropped with a log line
// that carries no part of it. Lives as long as the process.
class DesktopDeepLinkBridge final : public QObject {
  Q_OBJECT
 public:
  static constexpr char kChannelName[] = "tovrin/windows";

  explicit DesktopDeepLinkBridge(engine::BinaryMessenger& messenger, QObject* parent = nullptr);

  // Installs the call handler once.
  void ensureInitialized();
#ifndef Q_MOC_RUN
  // The pending link, consumed; none when there is none or the channel fails.
  Future<std::optional<QUrl>> consumePendingDeepLink();
#endif
  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void linkReceived(const QUrl& link);

 private:
  engine::BinaryMessenger& messenger_;
  bool initialized_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
