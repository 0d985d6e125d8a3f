#pragma once

#include "engine/binary_messenger.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin::engine {

namespace detail {
class ThreadHop;
}

// Base of a registered plug-in object; the registrar owns it for the engine's lifetime.
class Plugin {
 public:
  virtual ~Plugin();
};

// Posts work to the platform thread from any thread. Copies stay valid after the engine is
// gone; tasks posted then are dropped.
class TaskRunner {
 public:
  explicit TaskRunner(QObject* platformContext);
  void post(std::function<void()> task) const;
  bool runsTasksOnCurrentThread() const;

 private:
  std::shared_ptr<detail::ThreadHop> hop_;
  QThread* thread_;
};

// What a plug-in gets at registration: the platform side of the messenger (its handlers run
// on the platform thread), its name, and a task runner for the platform thread.
class PluginRegistrar {
 public:
  PluginRegistrar(QString pluginName, BinaryMessenger& messenger, QObject* platformContext);
  // Destroys the plug-ins, newest first; call it on the platform thread.
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const QString& pluginName() const { return pluginName_; }
  BinaryMessenger& messenger() const { return messenger_; }
  const TaskRunner& taskRunner() const { return taskRunner_; }
  QObject* platformContext() const { return platformContext_; }

  void addPlugin(std::unique_ptr<Plugin> plugin);

 private:
  QString pluginName_;
  BinaryMessenger& messenger_;
  QObject* platformContext_;
  TaskRunner taskRunner_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace tovrin::engine
