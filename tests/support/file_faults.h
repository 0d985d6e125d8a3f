#pragma once

// Single-step disk failures for the stores' tests and the road sweeps: which steps one
// operation takes, each turned into one fault to inject on a fresh run.

#include "platform/fake_file_system.h"

#include <functional>
#include <ostream>
#include <vector>

namespace tovrin::testsupport {

struct StepFault {
  platform::FileOp op;
  int n;      // the n-th step of its kind
  int error;  // ENOSPC, EACCES or EIO
};

std::ostream& operator<<(std::ostream& out, const StepFault& fault);
// "read", "write", "sync", "rename", "delete".
const char* nameOf(platform::FileOp op);

// Runs `operation` once over `files` (counts reset first, no fault) and gives one fault per
// step it took, of every kind; the errors take turns among ENOSPC, EACCES and EIO so each
// shows up. Counts are reset again afterwards.
std::vector<StepFault> stepsOf(platform::FaultyFileSystem& files, const std::function<void()>& operation);

// Arms `fault` on `files`, counted from now.
void inject(platform::FaultyFileSystem& files, const StepFault& fault);

}  // namespace tovrin::testsupport
