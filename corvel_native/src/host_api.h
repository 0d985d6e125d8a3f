#pragma once

#include "ivpn_manager.h"

#include "engine/binary_messenger.h"

#include <QString>

#include <utility>
#include <vector>

namespace tovrin::corvel_native {

// The handlers installed for the host API: one per operation channel.
struct HostApiBinding {
  std::vector<std::pair<QString, engine::HandlerId>> handlers;

  // Removes exactly these handlers; safe after the messenger is gone.
  void unbind(const engine::WeakMessenger& messenger);
};

// Binds one handler per operation to `manager`, which must outlive the binding; with no manager
// it removes the handlers of those channels instead. The suffix is empty in this system.
HostApiBinding setUpHostApi(engine::BinaryMessenger& messenger, IVpnManager* manager,
                            const QString& suffix = {});

}  // namespace tovrin::corvel_native
