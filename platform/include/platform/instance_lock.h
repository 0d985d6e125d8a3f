#pragma once

#include <filesystem>
#include <string_view>

namespace tovrin::platform {

inline constexpr std::string_view kInstanceLockName = "TovrinConnectMutex";

// Single-instance lock: an exclusive, non-blocking lock on a file in the private runtime
// folder, held for the life of this object (the kernel drops it when the process ends).
class InstanceLock {
 public:
  // An empty folder path, or a folder that cannot be made private, means no lock can be taken.
  explicit InstanceLock(const std::filesystem::path& runtimeFolder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when another process holds the lock. When no lock could be taken at all this is
  // false: the program then carries on as the first instance.
  bool anotherInstanceRuns() const { return anotherInstanceRuns_; }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool anotherInstanceRuns_ = false;
};

}  // namespace tovrin::platform
