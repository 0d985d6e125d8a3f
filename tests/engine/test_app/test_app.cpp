// A stand-in application library for the host tests: shows one widget, answers on the app
// side of the messenger and asks the plug-in side once at start.

#include "engine/app_entry.h"
#include "engine/binary_messenger.h"

#include <QLayout>
#include <QVariant>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int tovrinAppMain(tovrin::engine::AppEntryContext* context) {
  if (context->arguments.contains(QStringLiteral("fail"))) return 3;

  auto* screen = new QWidget;
  screen->setObjectName(QStringLiteral("testApp"));
  screen->setProperty("arguments", context->arguments);
  context->rootContainer->layout()->addWidget(screen);

  auto* scoped = new QObject(context->appScope);
  scoped->setObjectName(QStringLiteral("appObject"));
  context->rootContainer->setProperty("appObject", QVariant::fromValue(scoped));

  context->messenger->setMessageHandler(QStringLiteral("test/app"), [](const QByteArray& message, tovrin::engine::MessageReply reply) {
    reply("app:" + message);
  });
  context->messenger->send(QStringLiteral("test/ping"), "hello", screen, [screen](const QByteArray& reply) {
    screen->setProperty("pingReply", reply);
  });
  return 0;
}
