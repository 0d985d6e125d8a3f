/*
 * Keeps the plug-in's files on disk: temporary tunnel configurations, the last connection's key
 * and server name, and the identity of the running tunnel process. Configurations go into a
 * per-user folder below the temporary directory, or into a freshly named fallback when that folder
 * cannot be used, and a sweep later removes those not in use. The metadata and pid files have
 * fixed names in the application data folder, and a mutex in each store serializes access to them
 * within one store object.
 */
#include "plugin_files.h"

#include "plugin_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

namespace tovrin::corvel_native {
namespace {

constexpr const char* kTunnelExecutableName = "tovrin_tunnel.exe";
constexpr const char* kStaleConfigName = "tovrin_tunnel_config.toml";
constexpr const char* kConfigPrefix = "kvx";
constexpr const char* kConfigSuffix = ".tmp";
constexpr const char* kDataFolderName = "Tovrin Dedezez";
constexpr const char* kMetadataFileName = "vpn_connection_metadata.txt";
constexpr const char* kTunnelPidFileName = "vpn_tunnel.pid";
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// The random part of a name that mkdtemp and mkstemps fill in.
constexpr std::size_t kRandomNameLength = 6;

// A single write may take only part of the bytes, so the loop continues with the rest: of 10
// bytes, 4 may go first and 6 next. An interrupted call is retried, and a result of 0 counts as
// failure so that the loop cannot spin forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A real folder (not a link) of this user; when `privateOnly`, one nobody else can enter either.
bool isOwnFolder(const std::string& folder, bool privateOnly) {
  struct stat st {};
  // The mask 077 covers the group's and others' bits: mode 0700 passes, while 0750 leaves 050 and
  // is refused.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (!privateOnly || (st.st_mode & 077) == 0);
}

// Makes `folder` with mode 0700, or accepts it when it is already ours (tightening its mode).
bool ensurePrivateFolder(const std::string& folder) {
  // Creating first and looking afterwards leaves no gap between a check and the creation.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return true;
  if (errno != EEXIST) return false;
  // Someone may have put a folder or a link of this name in a shared temporary folder first.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 0777) != kPrivateFolderMode) return ::chmod(folder.c_str(), kPrivateFolderMode) == 0;
  return true;
}

// Gives an empty list when the folder cannot be opened. The names are collected before the callers
// delete anything, so removals do not disturb the directory reading.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// Paths are compared as text, so `inUse` must hold them just as writeTempTunnelConfig returned
// them.
void sweepConfigFiles(const std::string& folder, const std::set<std::string>& inUse) {
  for (const std::string& name : namesIn(folder)) {
    const std::string path = folder + "/" + name;
    if (name.starts_with(kConfigPrefix) && name.ends_with(kConfigSuffix) && !inUse.contains(path)) ::unlink(path.c_str());
  }
}

// Stops at the end of the file or at a read error and returns what it has up to then.
std::string readAll(int fd) {
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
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
  // The call returns true only when it created the folder, so the mode of an existing one is left
  // alone. Errors land in `ec` and do not throw; the path is returned either way.
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), kPrivateFolderMode);
  return dir;
}

// The later members are built from the earlier ones, not from the parameter, which has been moved
// from. With "/tmp" and user id 1000 the folder is "/tmp/tovrin-corvel-1000" and the fallback
// prefix "/tmp/tovrin-corvel-1000-".
TempConfigStore::TempConfigStore(std::string tempDirectory)
    : tempDirectory_(std::move(tempDirectory)),
      folder_(tempDirectory_ + "/tovrin-corvel-" + std::to_string(::geteuid())),
      fallbackPrefix_(folder_ + "-") {}

TempConfigStore::~TempConfigStore() {
  std::lock_guard lock(mutex_);
  // rmdir removes only an empty folder, so a fallback that still holds a configuration stays for a
  // later sweep.
  if (!fallback_.empty()) ::rmdir(fallback_.c_str());
}

// Tries the regular folder on each call, so writing returns to it once it is usable again.
// Otherwise the known fallback is reused if it is still private to this user, and a new one is
// made if not.
std::optional<std::string> TempConfigStore::folderForWrite() const {
  if (ensurePrivateFolder(folder_)) return folder_;
  std::lock_guard lock(mutex_);
  if (!fallback_.empty() && isOwnFolder(fallback_, true)) return fallback_;
  std::string fresh = fallbackPrefix_ + "XXXXXX";
  // mkdtemp creates the folder exclusively with mode 0700 under a name nobody could guess.
  if (::mkdtemp(fresh.data()) == nullptr) return std::nullopt;
  pluginLog(LogLevel::kWarning, "temporary folder of ours is held by someone else; using a fresh one");
  fallback_ = fresh;
  return fallback_;
}

// Reports the fallback once one has been made, and does not create or check the folder.
std::string TempConfigStore::privateFolder() const {
  std::lock_guard lock(mutex_);
  return fallback_.empty() ? folder_ : fallback_;
}

// Returns the path of a new file, which the caller deletes through remove, or nothing on failure,
// in which case no partly written file is meant to stay behind.
std::optional<std::string> TempConfigStore::writeTempTunnelConfig(std::string_view configText) const {
  ::unlink((tempDirectory_ + "/" + kStaleConfigName).c_str());
  const auto folder = folderForWrite();
  if (!folder) return std::nullopt;

  // mkstemps needs the six X right before the suffix and is told the suffix length, here 4 for
  // ".tmp".
  std::string name = *folder + "/" + kConfigPrefix + "XXXXXX" + kConfigSuffix;
  // mkstemps creates the file exclusively with mode 0600.
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::string_view(kConfigSuffix).size()));
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, kPrivateFileMode);
  const bool written = writeAll(fd, configText);
  // Closing can be the first place where a failed write shows up, so its result counts too. It
  // runs before the test so that the descriptor is released in either case.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  return name;
}

void TempConfigStore::remove(const std::string& path) const { ::unlink(path.c_str()); }

void TempConfigStore::sweepLeftovers(const std::set<std::string>& inUse) const {
  if (isOwnFolder(folder_, false)) sweepConfigFiles(folder_, inUse);
  // Cuts the directory and its slash off the prefix to compare bare names:
  // "/tmp/tovrin-corvel-1000-" loses 5 characters and leaves 19, so a matching name is 25 long.
  const std::string_view prefix = std::string_view(fallbackPrefix_).substr(tempDirectory_.size() + 1);
  for (const std::string& name : namesIn(tempDirectory_)) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomNameLength) continue;
    const std::string folder = tempDirectory_ + "/" + name;
    // Only folders of ours: anyone can make a folder of that name in a shared temporary folder.
    if (!isOwnFolder(folder, false)) continue;
    sweepConfigFiles(folder, inUse);
    std::lock_guard lock(mutex_);
    // The current fallback is kept for the next write. Others go only if they are empty, so a
    // folder with a configuration in use survives.
    if (folder != fallback_) ::rmdir(folder.c_str());
  }
}

ConnectionMetadataStore::ConnectionMetadataStore(const std::string& appDataDirectory)
    : path_(appDataDirectory + "/" + kMetadataFileName) {}

// The key takes the first line and the server name the rest, so the key must not contain a line
// feed. Earlier content is replaced, and failures are not reported.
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
  const std::string content = readAll(fd);
  ::close(fd);

  // "k1\nHome" gives the key "k1" and the name "Home". Without a line feed the whole content is
  // the key and the name is absent.
  const size_t lineFeed = content.find('\n');
  std::string key = content.substr(0, lineFeed);
  std::string name;
  if (lineFeed != std::string::npos) {
    name = content.substr(lineFeed + 1);
    // Ends the name at the first NUL; if there is none, the whole rest is kept.
    name = name.substr(0, name.find('\0'));
  }
  // Empty parts are reported as absent, so an empty file gives the same result as a missing one.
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

TunnelPidFile::TunnelPidFile(const std::string& appDataDirectory)
    : path_(appDataDirectory + "/" + kTunnelPidFileName) {}

// Writes one line such as "4312 98765" with a closing line feed, which load requires as the sign
// of a complete record.
void TunnelPidFile::save(const platform::ProcessIdentity& tunnel) {
  std::lock_guard lock(mutex_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    pluginLog(LogLevel::kWarning, "tunnel pid file could not be written");
    return;
  }
  writeAll(fd, std::to_string(tunnel.pid) + " " + std::to_string(tunnel.startTime) + "\n");
  ::close(fd);
}

std::optional<platform::ProcessIdentity> TunnelPidFile::load() {
  std::lock_guard lock(mutex_);
  // Only a file of this user counts: the folder is private, but a file planted in it must not
  // make the client end a process of someone's choosing.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Type and owner are taken from the open descriptor, so they describe the very file that is read
  // next.
  const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  const std::string content = own ? readAll(fd) : std::string();
  ::close(fd);
  long long pid = 0;
  unsigned long long start = 0;
  char extra = 0;
  // All three conversions must succeed: "4312 98765" with its line feed gives 3, but a record cut
  // short to "4312 987" gives 2 and is refused. The upper limit on the pid makes the cast to int
  // below lossless.
  if (std::sscanf(content.c_str(), "%lld %llu%c", &pid, &start, &extra) != 3 || extra != '\n' || pid <= 0 ||
      pid > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return platform::ProcessIdentity{static_cast<int>(pid), start};
}

void TunnelPidFile::remove() {
  std::lock_guard lock(mutex_);
  ::unlink(path_.c_str());
}

}  // namespace tovrin::corvel_native
