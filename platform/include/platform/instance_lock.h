#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrin::platform {

inline constexpr std::string_view kInstanceLockName = "TovrinConnectMutex";

// Single-instance lock of one data folder: an exclusive, non-blocking lock on a file inside the
// folder it protects, held for the life of this object (the kernel drops it when the process
// ends). Starts that share the data folder share the lock, whatever else their environment says.
//
// The holder writes into the file where its sockets are (publishServerFolder), so a later start
// finds them even when it would have chosen another folder itself.
class InstanceLock {
 public:
  // The data folder is created for this user (0700) when missing. An empty path, or a folder
  // that cannot be made, means no lock can be taken.
  explicit InstanceLock(const std::filesystem::path& dataFolder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when another process holds the lock. When no lock could be taken at all this is
  // false: the program then carries on as the first instance.
  bool anotherInstanceRuns() const { return anotherInstanceRuns_; }
  bool held() const { return fd_ >= 0; }

  // The holder's record of its socket folder; false when it cannot be written.
  bool publishServerFolder(const std::filesystem::path& folder) const;
  // The socket folder the holder recorded, when it is a private folder of this user; nothing
  // while the holder has not written it yet.
  std::optional<std::filesystem::path> serverFolder() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool anotherInstanceRuns_ = false;
};

}  // namespace tovrin::platform
