/*
 * Finds the selected server by a linear search; the pointer lives only as long as this state's
 * list.
 */
#include "feature/server/servers/controller/servers_state.h"

namespace tovrin {

const model::Server* ServersState::selectedServer() const {
  if (!selectedServerId) return nullptr;
  for (const auto& s : servers) {
    if (s.id == *selectedServerId) return &s;
  }
  return nullptr;
}

}  // namespace tovrin
