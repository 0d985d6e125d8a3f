/*
 * Stores a changed flag before signalling it; setting the same value emits nothing.
 */
#include "feature/vpn/tunnel_connected_flag.h"

namespace tovrin {

void TunnelConnectedFlag::set(bool connected) {
  if (connected_ == connected) return;
  connected_ = connected;
  emit changed(connected_);
}

}  // namespace tovrin
