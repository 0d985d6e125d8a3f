#include "plugin_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace tovrin::corvel_native {
namespace {

constexpr const char* kTunnelExecutableName = "tovrin_tunnel.exe";
constexpr const char* kStaleConfigName = "tovrin_tunnel_config.toml";
constexpr const char* kConfigPrefix = "kvx";
constexpr const char* kConfigSuffix = ".tmp";
constexpr const char* kDataFolderName = "Tovrin Dedezez";
constexpr const char* kMetadataFileName = "vpn_connection_metadata.txt";
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

PluginPaths PluginPaths::fromFolders(const platform::Folders& folders) {
  return {folders.programDir().toStdString(), folders.tempDir().toStdString(), getAppDataDirectory(folders)};
}

std::string tunnelExecutablePath(const std::string& hostDirectory) {
  return hostDirectory + "/" + kTunnelExecutableName;
}

std::string getAppDataDirectory(const platform::Folders& folders) {
  const std::string dir = folders.localAppDataDir().toStdString() + "/" + kDataFolderName;
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), kPrivateFolderMode);
  return dir;
}

TempConfigStore::TempConfigStore(std::string tempDirectory)
    : tempDirectory_(std::move(tempDirectory)),
      folder_(tempDirectory_ + "/tovrin-corvel-" + std::to_string(::geteuid())) {}

bool TempConfigStore::ensurePrivateFolder() const {
  if (::mkdir(folder_.c_str(), kPrivateFolderMode) == 0) return true;
  if (errno != EEXIST) return false;
  // Someone may have put a folder or a link of this name in a shared temporary folder first.
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 0777) != kPrivateFolderMode) return ::chmod(folder_.c_str(), kPrivateFolderMode) == 0;
  return true;
}

std::optional<std::string> TempConfigStore::writeTempTunnelConfig(std::string_view configText) const {
  ::unlink((tempDirectory_ + "/" + kStaleConfigName).c_str());
  if (!ensurePrivateFolder()) return std::nullopt;

  std::string name = folder_ + "/" + kConfigPrefix + "XXXXXX" + kConfigSuffix;
  // mkstemps creates the file exclusively with mode 0600.
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::string_view(kConfigSuffix).size()));
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, kPrivateFileMode);
  const bool written = writeAll(fd, configText);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  return name;
}

void TempConfigStore::remove(const std::string& path) const { ::unlink(path.c_str()); }

void TempConfigStore::sweepLeftovers() const {
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(kConfigPrefix) && name.ends_with(kConfigSuffix)) {
      leftovers.push_back(folder_ + "/" + std::string(name));
    }
  }
  ::closedir(dir);
  for (const auto& path : leftovers) ::unlink(path.c_str());
}

ConnectionMetadataStore::ConnectionMetadataStore(const std::string& appDataDirectory)
    : path_(appDataDirectory + "/" + kMetadataFileName) {}

void ConnectionMetadataStore::saveConnectionMetadata(const std::string& connectionKey,
                                                     const std::string& serverName) {
  std::lock_guard lock(mutex_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return;
  if (writeAll(fd, connectionKey)) {
    if (writeAll(fd, "\n")) writeAll(fd, serverName);
  }
  ::close(fd);
}

std::pair<std::optional<std::string>, std::optional<std::string>>
ConnectionMetadataStore::loadConnectionMetadata() {
  std::lock_guard lock(mutex_);
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  const size_t lineFeed = content.find('\n');
  std::string key = content.substr(0, lineFeed);
  std::string name;
  if (lineFeed != std::string::npos) {
    name = content.substr(lineFeed + 1);
    name = name.substr(0, name.find('\0'));
  }
  auto present = [](std::string s) -> std::optional<std::string> {
    if (s.empty()) return std::nullopt;
    return s;
  };
  return {present(std::move(key)), present(std::move(name))};
}

void ConnectionMetadataStore::deleteConnectionMetadata() {
  std::lock_guard lock(mutex_);
  ::unlink(path_.c_str());
}

}  // namespace tovrin::corvel_native
