#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace runner {

struct ProgramSetup {
  // Folder of the application library; empty means "data" beside the program.
  QString dataFolder;
};

// The whole program: decodes the arguments, picks the start-up link, and either hands it to the
// running first instance (exit 0) or becomes the first instance and runs the window until it is
// closed (exit 0; 1 when the application cannot start).
int runProgram(int argc, char** argv, const ProgramSetup& setup = {});

// A later start: forwards the link (if any) and asks the first instance to come forward.
void runSecondInstance(const std::filesystem::path& runtimeFolder, const std::optional<std::string>& link);

}  // namespace runner
