#pragma once

#include "vpn_manager_state.h"

namespace tovrin::corvel_native {

// Where the manager's states go. Callable from any thread; never fails towards its caller.
class StateSink {
 public:
  virtual ~StateSink() = default;
  virtual void emitState(VpnManagerState state) = 0;
};

}  // namespace tovrin::corvel_native
