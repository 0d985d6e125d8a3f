#pragma once

#include "platform/folders.h"
#include "platform/process_scan.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tovrin::corvel_native {

// Where the plug-in finds the tunnel and keeps its files.
struct PluginPaths {
  std::string hostDirectory;     // the program's folder: the tunnel sits here and runs here
  std::string tempDirectory;     // the user's temporary folder
  std::string appDataDirectory;  // the per-user data folder ("Tovrin Dedezez")

  static PluginPaths fromFolders(const platform::Folders& folders);
};

std::string tunnelExecutablePath(const std::string& hostDirectory);
// "Tovrin Dedezez" in the local app-data folder, created on demand.
std::string getAppDataDirectory(const platform::Folders& folders);

// The temporary configuration files. They hold the server's password, so they live in a private
// 0700 folder of ours under the temporary folder, are created exclusively with mode 0600 and are
// deleted with the session; files left by a crashed run are swept when the store is created.
//
// The folder's name is predictable ("tovrin-corvel-<uid>"), so another account may hold it first
// in a shared temporary folder. It is then refused, and a fresh private folder with a random
// name ("tovrin-corvel-<uid>-XXXXXX") takes its place for as long as it is needed.
class TempConfigStore {
 public:
  explicit TempConfigStore(std::string tempDirectory);
  // Removes the fresh folder, when one was made and is empty.
  ~TempConfigStore();
  TempConfigStore(const TempConfigStore&) = delete;
  TempConfigStore& operator=(const TempConfigStore&) = delete;

  // The new file's path, or nothing when it could not be written.
  std::optional<std::string> writeTempTunnelConfig(std::string_view configText) const;
  void remove(const std::string& path) const;
  // Deletes the configuration files of earlier runs, in the named folder and in fresh folders of
  // ours; fresh folders left empty are removed. Files in `inUse` stay: the folder is shared by
  // the user's clients of other data folders, whose tunnels run on them.
  void sweepLeftovers(const std::set<std::string>& inUse = {}) const;
  // The folder the next file goes to: the named one unless it was refused.
  std::string privateFolder() const;

 private:
  std::optional<std::string> folderForWrite() const;

  std::string tempDirectory_;
  std::string folder_;
  std::string fallbackPrefix_;
  mutable std::mutex mutex_;          // guards fallback_
  mutable std::string fallback_;      // empty until the named folder was refused
};

// "vpn_connection_metadata.txt": the connection key, a line feed, the server name.
class ConnectionMetadataStore {
 public:
  explicit ConnectionMetadataStore(const std::string& appDataDirectory);

  void saveConnectionMetadata(const std::string& connectionKey, const std::string& serverName);
  std::pair<std::optional<std::string>, std::optional<std::string>> loadConnectionMetadata();
  void deleteConnectionMetadata();
  const std::string& path() const { return path_; }

 private:
  std::mutex mutex_;
  std::string path_;
};

// "vpn_tunnel.pid" in the data folder: the tunnel this client started, as its process id and
// start time ("<pid> <start>"). It is the only tunnel the client counts as its own or ends, even
// one an earlier run left: tunnels of other clients (other data folders) and of other users run
// the same program, and a process id alone is reused once its process has gone.
class TunnelPidFile {
 public:
  explicit TunnelPidFile(const std::string& appDataDirectory);

  void save(const platform::ProcessIdentity& tunnel);
  // Nothing when there is no file or it does not hold an identity.
  std::optional<platform::ProcessIdentity> load();
  void remove();
  const std::string& path() const { return path_; }

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace tovrin::corvel_native
