/*
 * Bridges the pending-link inbox and the application's method channel: the application pulls a
 * stored link with a call, and deliver pushes a new one as it arrives.
 */
#include "core/runner_channel.h"

namespace runner {

RunnerChannel::RunnerChannel(engine::BinaryMessenger& messenger, QObject* context, PendingLinkInbox& inbox)
    : channel_(messenger, QString::fromLatin1(kRunnerChannelName)), inbox_(inbox) {
  channel_.setMethodCallHandler(context, [&inbox](const engine::MethodCall& call, const engine::MethodResult& result) {
    if (call.method != QLatin1String("consumePendingDeepLink")) {
      result.notImplemented();
      return;
    }
    // Taken under the inbox's lock, answered outside it.
    const auto link = inbox.consume();
    result.success(link ? engine::EncodableValue(QString::fromStdString(*link)) : engine::EncodableValue());
  });
}

void RunnerChannel::deliver(const std::string& link) {
  // Stored before the announcement, so an application that reacts by asking for the pending link
  // finds this one.
  inbox_.receive(link);
  channel_.invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue(QString::fromStdString(link)));
}

}  // namespace runner
