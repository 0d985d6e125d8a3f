#pragma once

#include "dev_backend.h"
#include "loopback_https_server.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::devbackend {

// How `tovrin_devserver` was asked to run. The defaults are what `scripts/run.sh` starts.
struct DevServerArguments {
  std::string address = LoopbackHttpsServer::kLoopbackAddress;
  int port = 0;                            // 0: any free port
  std::optional<std::string> handoffPath;  // none: the hand-off's own default
  DevBackendOptions options;
  bool help = false;
};

// Reads an environment variable; null when unset.
using EnvironmentReader = std::function<const char*(const char* name)>;

// `arguments` without the program name. Throws std::invalid_argument naming what it refused.
DevServerArguments parseDevServerArguments(const std::vector<std::string>& arguments,
                                           const EnvironmentReader& environment);

// The text of --help; `handoffDefault` names where the hand-off goes without --handoff.
std::string devServerUsage(const std::string& handoffDefault);

}  // namespace tovrin::devbackend
