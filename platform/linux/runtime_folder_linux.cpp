/*
 * Works out the user's data folder and the folder that holds the sockets, and creates folders with
 * owner-only access. Environment variables are tried first, with the home folder or the data
 * folder as fallback. A socket folder is handed out only after its type, owner and mode bits have
 * been checked.
 */
#include "platform/runtime_folder.h"

#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrin::platform {
namespace {

constexpr const char* kServerFolderInDataFolder = "run";

// An absolute path from the variable, lexically cleaned and without a trailing slash.
std::optional<std::filesystem::path> absoluteFromVariable(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as unset, so the caller's fallback applies.
  if (value == nullptr || *value != '/') return std::nullopt;
  // Normalising keeps a trailing slash, and parent_path would then return the same folder:
  // "/a/../b/" becomes "/b/" here and "/b" after the loop.
  std::string clean = std::filesystem::path(value).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return std::filesystem::path(clean);
}

std::filesystem::path homeFolder() {
  if (auto home = absoluteFromVariable("HOME")) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir).lexically_normal();
  return "/";
}

// FNV-1a: a short, stable name per data folder, so instances of two data folders never share
// a socket folder.
std::string nameFor(const std::filesystem::path& dataFolder) {
  std::uint64_t hash = 14695981039346656037ULL;
  // Links and dot segments are resolved first, so two spellings of one folder give the same name.
  for (const unsigned char c : std::filesystem::weakly_canonical(dataFolder).string()) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // Room for 16 hex digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("tovrin-") + text;
}

}  // namespace

std::filesystem::path appSupportFolder() {
  const std::filesystem::path dataHome =
      absoluteFromVariable("XDG_DATA_HOME").value_or(homeFolder() / ".local" / "share");
  return dataHome / kOrganizationName / kApplicationName;
}

bool makeUserFolders(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  // The root is its own parent, which ends the recursion.
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder && !parent.empty() && !makeUserFolders(parent)) return false;
  // EEXIST covers a folder that another process made after the stat above.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool isPrivateFolderOfThisUser(const std::filesystem::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> ensurePrivateRuntimeFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  // Creates one level only, so the parent must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  // Unlike stat, this does not follow a link, so a link at this name is refused.
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
  // An existing folder with mode 0755 has 055 left under the mask and is narrowed to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> privateServerFolder(const std::filesystem::path& dataFolder) {
  if (dataFolder.empty()) return std::nullopt;
  if (auto runtime = absoluteFromVariable("XDG_RUNTIME_DIR")) {
    if (auto folder = ensurePrivateRuntimeFolder(*runtime / nameFor(dataFolder))) return folder;
  }
  return ensurePrivateRuntimeFolder(dataFolder / kServerFolderInDataFolder);
}

}  // namespace tovrin::platform
