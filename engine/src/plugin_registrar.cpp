/*
 * Keeps the plug-ins added to a registrar and posts tasks through ThreadHop to the platform
 * context's thread.
 */
#include "engine/plugin_registrar.h"

#include "thread_hop.h"

#include <QThread>

namespace tovrin::engine {

Plugin::~Plugin() = default;

TaskRunner::TaskRunner(QObject* platformContext)
    : hop_(std::make_shared<detail::ThreadHop>(platformContext)), thread_(platformContext->thread()) {}

void TaskRunner::post(std::function<void()> task) const { hop_->post(std::move(task)); }

bool TaskRunner::runsTasksOnCurrentThread() const { return QThread::currentThread() == thread_; }

PluginRegistrar::PluginRegistrar(QString pluginName, BinaryMessenger& messenger, QObject* platformContext)
    : pluginName_(std::move(pluginName)),
      messenger_(messenger),
      platformContext_(platformContext),
      taskRunner_(platformContext) {}

// Popping from the back destroys plug-ins in reverse order of adding, which clearing a vector does
// not promise. The registrar's other members still exist while the plug-in destructors run.
PluginRegistrar::~PluginRegistrar() {
  while (!plugins_.empty()) plugins_.pop_back();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) plugins_.push_back(std::move(plugin));
}

}  // namespace tovrin::engine
