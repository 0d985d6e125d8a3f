#pragma once

#include <QStringList>

class QObject;
class QWidget;

namespace tovrin::engine {

class BinaryMessenger;

// What the host hands the application library's entry function.
struct AppEntryContext {
  // The application's side of the messenger; plug-ins answer on the other side.
  BinaryMessenger* messenger = nullptr;
  QStringList arguments;
  // The application puts its root widget in here (it has a zero-margin box layout).
  QWidget* rootContainer = nullptr;
  // Parent for the application's non-visual objects; the host deletes it, and the contents of
  // the root container, before anything else at shutdown.
  QObject* appScope = nullptr;
};

// The application library exports this with C linkage; 0 means started.
using AppEntryFunction = int (*)(AppEntryContext* context);
inline constexpr const char* kAppEntrySymbol = "tovrinAppMain";

}  // namespace tovrin::engine
