#pragma once

#include <filesystem>
#include <optional>

namespace tovrin::platform {

// The per-user folder that holds the instance lock and the deep-link socket. Created with
// mode 0700; an existing folder is accepted only when it belongs to this user and nobody else
// can enter it, so another account cannot plant a socket or a lock file in it.
// Nothing when no such folder can be had.
std::optional<std::filesystem::path> ensurePrivateRuntimeFolder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR/tovrin when set, else /tmp/tovrin-<uid>.
std::filesystem::path defaultRuntimeFolder();

}  // namespace tovrin::platform
