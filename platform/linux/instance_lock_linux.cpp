#include "platform/instance_lock.h"

#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovrin::platform {

InstanceLock::InstanceLock(const std::filesystem::path& runtimeFolder) {
  const auto folder = ensurePrivateRuntimeFolder(runtimeFolder);
  if (!folder) return;
  const auto path = *folder / std::string(kInstanceLockName);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return;
  }
  anotherInstanceRuns_ = errno == EWOULDBLOCK;
  ::close(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tovrin::platform
