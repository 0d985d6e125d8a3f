#pragma once

#include "common/async/broadcast.h"
#include "data/repository/mobile_access.h"

namespace tovrin {

// Fresh access records for whoever listens now: no replay, never closed. One instance per
// process, owned by the composition root; referral activation and device pairing emit, the
// profile and the home screen listen.
class AccessUpdateService {
 public:
  void emitAccess(const MobileAccess& access) { stream_.add(access); }
  Broadcast<MobileAccess>& stream() { return stream_; }

 private:
  Broadcast<MobileAccess> stream_;
};

}  // namespace tovrin
