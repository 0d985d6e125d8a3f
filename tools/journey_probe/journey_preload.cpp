// Preloaded into every process of a timed trial; loads the journey driver into the client only,
// so the shells, the build and the backend run untouched.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace tovrin {
namespace {

constexpr const char* kProgramName = "Tovrin";
constexpr const char* kDriverFile = "libtovrin_journey_probe.so";

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

__attribute__((constructor)) void loadDriverIntoTheClient() {
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return;
  const std::string program(exe, static_cast<std::size_t>(n));
  if (program.substr(program.rfind('/') + 1) != kProgramName) return;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&loadDriverIntoTheClient), &self) == 0 || self.dli_fname == nullptr) return;
  const std::string driver = directoryOf(self.dli_fname) + kDriverFile;
  if (dlopen(driver.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "journey probe: %s\n", dlerror());
  }
}

}  // namespace
}  // namespace tovrin
