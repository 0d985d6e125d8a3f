/*
 * Naming the target as receiver makes each task run in its event loop, even when posted from that
 * same thread.
 */
#include "thread_hop.h"

namespace tovrin::engine::detail {

ThreadHop::ThreadHop(QObject* target) {
  connect(this, &ThreadHop::hop, target, [](const std::function<void()>& task) { task(); }, Qt::QueuedConnection);
}

}  // namespace tovrin::engine::detail
