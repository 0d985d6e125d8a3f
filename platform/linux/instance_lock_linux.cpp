#include "platform/instance_lock.h"

#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace tovrin::platform {
namespace {

// A folder path is far shorter; a longer record is not one we wrote.
constexpr std::size_t kMaxRecordBytes = 4096;

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& dataFolder) {
  if (dataFolder.empty() || !makeUserFolders(dataFolder)) return;
  path_ = dataFolder / std::string(kInstanceLockName);
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

bool InstanceLock::publishServerFolder(const std::filesystem::path& folder) const {
  if (fd_ < 0) return false;
  // The line feed ends a whole record: a reader that sees none is early and tries again.
  const std::string record = folder.string() + "\n";
  if (::ftruncate(fd_, 0) != 0) return false;
  std::size_t written = 0;
  while (written < record.size()) {
    const ssize_t n = ::pwrite(fd_, record.data() + written, record.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::filesystem::path> InstanceLock::serverFolder() const {
  if (path_.empty()) return std::nullopt;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<char, kMaxRecordBytes + 1> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (size < 2 || size > kMaxRecordBytes || buffer[size - 1] != '\n' || buffer[0] != '/') return std::nullopt;
  const std::filesystem::path folder(std::string(buffer.data(), size - 1));
  // Only a folder that is ours alone: its sockets are checked again on connect.
  if (!isPrivateFolderOfThisUser(folder)) return std::nullopt;
  return folder;
}

}  // namespace tovrin::platform
