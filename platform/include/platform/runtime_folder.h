#pragma once

#include <filesystem>
#include <optional>

// Folders of the program's start-up, worked out without Qt (the launcher does not load it).
namespace tovrin::platform {

// <data home>/Tovrin Rivu/Tovrin Dedezez, by the rules LinuxFolders::appSupportDir follows (and
// Qt's AppDataLocation with these names): $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the account's home when HOME is unusable). Empty when nothing is usable.
std::filesystem::path appSupportFolder();

// Creates `folder` and its missing parents for this user only (0700); true when it is a folder.
bool makeUserFolders(const std::filesystem::path& folder);

// A real folder (not a link) of this user that nobody else can enter.
bool isPrivateFolderOfThisUser(const std::filesystem::path& folder);

// The folder that holds the sockets of the first instance of `dataFolder`. Created with mode
// 0700; an existing folder is accepted only when it belongs to this user and nobody else can
// enter it, so another account cannot plant a socket in it. Nothing when no such folder can be
// had.
std::optional<std::filesystem::path> ensurePrivateRuntimeFolder(const std::filesystem::path& folder);

// Where the first instance of `dataFolder` serves its sockets: a folder named after the data
// folder in $XDG_RUNTIME_DIR (a place of this user's alone), else "run" inside the data folder.
// Nothing when neither can be made private.
std::optional<std::filesystem::path> privateServerFolder(const std::filesystem::path& dataFolder);

}  // namespace tovrin::platform
