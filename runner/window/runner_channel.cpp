#include "window/runner_channel.h"

namespace tovrin::runner {

RunnerChannel::RunnerChannel(engine::BinaryMessenger& messenger, QObject* context, PendingLinkInbox& inbox)
    : channel_(messenger, QString::fromLatin1(kRunnerChannelName)), inbox_(inbox) {
  // Never removed: the channel lives as long as the engine it was opened on.
  channel_.setMethodCallHandler(context, [this](const engine::MethodCall& call, const engine::MethodResult& result) {
    handleWindowsChannelCall(call, result);
  });
}

void RunnerChannel::handleWindowsChannelCall(const engine::MethodCall& call, const engine::MethodResult& result) {
  if (call.method != QLatin1String("consumePendingDeepLink")) {
    result.notImplemented();
    return;
  }
  // Taken and cleared under the inbox's lock, answered after it is released.
  const auto link = inbox_.consume();
  result.success(link ? engine::EncodableValue(engine::textFromUtf8(*link)) : engine::EncodableValue());
}

void RunnerChannel::handleIncomingDeepLink(const std::string& link) {
  inbox_.receive(link);
  channel_.invokeMethod(QStringLiteral("deepLinkReceived"), engine::EncodableValue(engine::textFromUtf8(link)));
}

}  // namespace tovrin::runner
