/*
 * Passes the development backend's address and certificate to the client through a small JSON
 * file. The writer insists on a private folder, fills a temporary file and renames it over the
 * target, so a reader finds the old file or the new one. The reader checks folder, file and then
 * content, and returns a problem text instead of throwing for the conditions it tests. Both sides
 * take the folder from the path itself, so a custom path is held to the same checks.
 */
#include "handoff_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tovrin::devhandoff {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// Limits how much is held in memory: with full 4096-byte reads, 16 rounds reach it and the rest is
// left out.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "backend.json" gives "." and "/backend.json" gives "/", which plain cutting at the slash would
  // turn into an empty name. "/run/x/backend.json" gives "/run/x".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Owned by this user and closed to everyone else's writes.
std::string privacyProblem(const struct stat& info, const char* what) {
  if (info.st_uid != geteuid()) return std::string("the ") + what + " belongs to another user";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return std::string("others can write the ") + what;
  return {};
}

// Exactly "https://127.0.0.1:" + 1 to 5 digits + "/api/v1".
bool isLoopbackBaseUrl(const std::string& url) {
  const std::string prefix = "https://127.0.0.1:";
  const std::string suffix = "/api/v1";
  if (url.size() <= prefix.size() + suffix.size() || url.compare(0, prefix.size(), prefix) != 0 ||
      url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string port = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
  return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
}

std::string errorText(const std::string& action, const std::string& path) {
  return action + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string defaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset; otherwise the path would start at the root folder.
  if (runtime && *runtime) return std::string(runtime) + "/tovrin-devserver/backend.json";
  // The user id in the name keeps users of the shared /tmp apart.
  return "/tmp/tovrin-devserver-" + std::to_string(geteuid()) + "/backend.json";
}

std::string pathFromEnvironment() {
  const char* value = std::getenv(kPathVariable);
  if (value && *value) return value;
  return defaultPath();
}

void write(const std::string& path, const Handoff& handoff) {
  const std::string folder = folderOf(path);
  // An existing folder is accepted at this point and judged below, since mkdir does not change its
  // mode. Missing parent folders are not made.
  if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
    throw std::runtime_error(errorText("cannot make", folder));
  }
  struct stat info {};
  // lstat looks at the name itself, so a link to a folder fails the next test.
  if (::lstat(folder.c_str(), &info) != 0) throw std::runtime_error(errorText("cannot read", folder));
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error(folder + " is not a folder");
  // The mask 077 covers every group and other bit: 0700 passes, 0750 does not.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    throw std::runtime_error(folder + " must belong to this user and be closed to others (mode 0700)");
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["base_url"] = handoff.baseUrl;
  json["host"] = handoff.host;
  json["certificate"] = handoff.certificateBase64;
  // The three mirror fields are written together or left out together.
  if (!handoff.mirrorUrl.empty()) {
    json["mirror_url"] = handoff.mirrorUrl;
    json["mirror_key_id"] = handoff.mirrorKeyId;
    json["mirror_public_key"] = handoff.mirrorPublicKey;
  }
  const std::string text = json.dump(2) + "\n";

  // Placed beside the target because rename replaces a file in one step just within one file
  // system.
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if something reappeared under the name after the unlink, so the
  // text goes into a newly made file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) throw std::runtime_error(errorText("cannot write", temporary));
  // A short write counts as failure, and fsync comes before the rename so the new name does not
  // point at data still waiting to be stored.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(errorText("cannot write", path));
  }
}

ReadResult read(const std::string& path) {
  struct stat info {};
  const std::string folder = folderOf(path);
  if (::stat(folder.c_str(), &info) != 0) return {std::nullopt, "no folder " + folder};
  if (auto problem = privacyProblem(info, "hand-off folder"); !problem.empty()) return {std::nullopt, problem};

  // With O_NOFOLLOW a link as the last part of the path fails with ELOOP, which gets its own
  // message.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno == ELOOP ? "the hand-off file is a link" : "no hand-off file " + path};
  std::string text;
  // Checking the open descriptor instead of the path means the file judged is the very one read,
  // even if the name is replaced in between.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && privacyProblem(info, "hand-off file").empty()) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxFileBytes) text.append(buffer, got);
  } else {
    ::close(fd);
    return {std::nullopt, "the hand-off file is not a private regular file"};
  }
  ::close(fd);

  // The last argument turns parse exceptions off: bad text gives a discarded value, which is not
  // an object. That test has to come first, because value() throws on anything else.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.value("base_url", nlohmann::json()).is_string() ||
      !json.value("host", nlohmann::json()).is_string() || !json.value("certificate", nlohmann::json()).is_string()) {
    return {std::nullopt, "the hand-off file is not readable"};
  }
  Handoff handoff{json["base_url"].get<std::string>(), json["host"].get<std::string>(),
                  json["certificate"].get<std::string>()};
  if (!isLoopbackBaseUrl(handoff.baseUrl)) return {std::nullopt, "the hand-off names a non-loopback URL"};
  if (handoff.host.empty() || handoff.certificateBase64.empty()) return {std::nullopt, "the hand-off lacks a pin"};
  // A missing field and one that is not a string both become empty, so a hand-off without a mirror
  // is still accepted.
  const auto field = [&json](const char* key) {
    const auto value = json.value(key, nlohmann::json());
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  handoff.mirrorUrl = field("mirror_url");
  handoff.mirrorKeyId = field("mirror_key_id");
  handoff.mirrorPublicKey = field("mirror_public_key");
  if (!handoff.mirrorUrl.empty()) {
    const std::string origin = handoff.baseUrl.substr(0, handoff.baseUrl.size() - std::string("/api/v1").size());
    if (handoff.mirrorUrl.compare(0, origin.size() + 1, origin + "/") != 0) {
      return {std::nullopt, "the hand-off names a mirror on another origin"};
    }
    if (handoff.mirrorKeyId.empty() || handoff.mirrorPublicKey.empty()) {
      return {std::nullopt, "the hand-off names a mirror without its key"};
    }
  }
  return {handoff, {}};
}

}  // namespace tovrin::devhandoff
