// Application library for the runner's two-process tests. It reports on standard output what
// reaches it over the runner channel, one line each:
//   thread main|other        whether the entry runs on the process's first thread and Qt agrees
//   startup <link|null>      the answer to the first "consumePendingDeepLink"
//   received <link>          a "deepLinkReceived" call
//   pending <link|null>      the answers to the two "consumePendingDeepLink" made after each one
// and closes the window when it receives kCloseLink.

#include "engine/app_entry.h"
#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

constexpr const char* kCloseLink = "tovrin://test/close";

void report(const char* label, const QString& text) {
  std::printf("%s %s\n", label, text.toUtf8().constData());
  std::fflush(stdout);
}

QString linkText(const tovrin::engine::EncodableValue& value) {
  if (const auto* text = value.getIf<QString>()) return *text;
  return value.isNull() ? QStringLiteral("null") : QStringLiteral("other");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tovrinAppMain(tovrin::engine::AppEntryContext* context) {
  const bool mainThread = ::gettid() == ::getpid() && QCoreApplication::instance()->thread() == QThread::currentThread();
  report("thread", mainThread ? QStringLiteral("main") : QStringLiteral("other"));
  QObject* scope = context->appScope;
  QWidget* root = context->rootContainer;
  auto channel = std::make_shared<tovrin::engine::MethodChannel>(*context->messenger, QStringLiteral("tovrin/windows"));
  auto consume = [channel, scope](const char* label) {
    channel->invokeMethod(QStringLiteral("consumePendingDeepLink"), {}, scope,
                          [label](const tovrin::engine::MethodResponse& response) {
                            report(label, response.isSuccess() ? linkText(response.value()) : QStringLiteral("error"));
                          });
  };
  channel->setMethodCallHandler(
      scope, [consume, root](const tovrin::engine::MethodCall& call, const tovrin::engine::MethodResult& result) {
        result.success();
        if (call.method != QLatin1String("deepLinkReceived")) return;
        const QString link = linkText(call.arguments);
        report("received", link);
        if (link == QLatin1String(kCloseLink)) {
          QMetaObject::invokeMethod(root->window(), &QWidget::close, Qt::QueuedConnection);
          return;
        }
        consume("pending");
        consume("pending");
      });
  consume("startup");
  root->layout()->addWidget(new QLabel(QStringLiteral("runner test")));
  return 0;
}
