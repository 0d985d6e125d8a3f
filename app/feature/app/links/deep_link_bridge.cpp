/*
 * Brings links from the runner into the application over one method channel. Links pushed while
 * the program runs come out as the linkReceived signal, and a link the runner is still holding is
 * fetched by consumePendingDeepLink. Both ways use the same parsing, so a malformed link reaches
 * no receiver.
 */
#include "feature/app/links/deep_link_bridge.h"

#include "common/async/future.h"
#include "common/async/worker_reply.h"
#include "common/logging/app_logger.h"
#include "engine/method_channel.h"
#include "feature/app/links/app_link_route.h"


namespace tovrin {
namespace {

std::optional<QUrl> linkFrom(const engine::EncodableValue& value) {
  const QString* text = value.getIf<QString>();
  if (text == nullptr || text->isEmpty()) return std::nullopt;
  std::optional<QUrl> link = parseIncomingLink(*text);
  // Only the length is logged, because the text may contain a token.
  if (!link) AppLogger::warning("Ignoring a malformed deep link", {{"length", text->size()}});
  return link;
}

}  // namespace

DesktopDeepLinkBridge::DesktopDeepLinkBridge(engine::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), messenger_(messenger) {}

void DesktopDeepLinkBridge::ensureInitialized() {
  // Repeated calls are expected, as consumePendingDeepLink makes one itself; the flag keeps the
  // handler from being installed twice.
  if (initialized_) return;
  initialized_ = true;
  const engine::MethodChannel channel(messenger_, QString::fromLatin1(kChannelName));
  // The runner gets its answer even from a bridge that is gone.
  auto deliver = lifetime_.whileAlive([this](const QUrl& link) { emit linkReceived(link); });
  channel.setMethodCallHandler(this, [deliver](const engine::MethodCall& call,
                                               const engine::MethodResult& result) mutable {
    // Answered before the method name or the link is looked at, so the runner gets success for
    // unknown methods and malformed links too.
    result.success();
    if (call.method != QLatin1String("deepLinkReceived")) return;
    if (const std::optional<QUrl> link = linkFrom(call.arguments)) deliver(*link);
  });
}

Future<std::optional<QUrl>> DesktopDeepLinkBridge::consumePendingDeepLink() {
  // The handler is installed before the question is sent, so a link pushed while the answer is
  // under way is still received.
  ensureInitialized();
  Completer<std::optional<QUrl>> answer;
  const engine::MethodChannel channel(messenger_, QString::fromLatin1(kChannelName));
  // An answer dropped with the bridge reads as "no pending link", from a later turn of the loop.
  auto reply = std::make_shared<detail::WorkerReply<std::optional<QUrl>>>(
      answer, [](Completer<std::optional<QUrl>>& late) { late.complete(std::nullopt); });
  channel.invokeMethod(QStringLiteral("consumePendingDeepLink"), {}, this,
                       [reply](const engine::MethodResponse& response) mutable {
                         // A failed call, an empty answer and a malformed link all read as "no
                         // pending link"; the caller gets no error to handle.
                         reply->completer().complete(response.isSuccess() ? linkFrom(response.value()) : std::nullopt);
                       });
  return answer.future();
}

}  // namespace tovrin
