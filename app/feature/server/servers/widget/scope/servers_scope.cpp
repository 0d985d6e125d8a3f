/*
 * Ties one ServersController to a widget subtree: the constructor subscribes to it and starts the
 * first load, and onControllerChanged turns published states into signals. controllerOf walks up
 * the parents to the nearest scope.
 */
#include "feature/server/servers/widget/scope/servers_scope.h"

#include <QVBoxLayout>

namespace tovrin {

ServersScope::ServersScope(ServerRepository& repository, ServerPingService& pingService, Clock& clock,
                           Timers& timers, QWidget* child, QWidget* parent)
    : QWidget(parent), controller_(std::make_unique<ServersController>(repository, pingService, clock, timers)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) layout->addWidget(child);
  // Set before the listener is added, because onControllerChanged dereferences the previous state.
  shown_ = controller_->stateRef();
  controller_->addListener([this] { onControllerChanged(); });
  controller_->fetchServers();
}

ServersScope::~ServersScope() { controller_->dispose(); }

ServersScope& ServersScope::controllerOf(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<ServersScope*>(const_cast<QWidget*>(w))) return *scope;
  }
  throw std::invalid_argument("out_of_scope: Inherited widget out of scope and not found of ServersScope exact type");
}

void ServersScope::onControllerChanged() {
  const auto next = controller_->stateRef();
  if (next == shown_) return;
  // shown_ moves on before the signals, so a slot that causes another change has it compared
  // against this state, not the older one.
  const auto previous = std::exchange(shown_, next);
  emit stateChanged();
  if (previous->servers != next->servers) emit serversChanged();
  if (previous->isLoading() != next->isLoading()) emit loadingChanged();
}

}  // namespace tovrin
