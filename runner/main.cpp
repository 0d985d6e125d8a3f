// The program. Up to the single-instance decision it runs without the UI libraries, so a later
// start that only forwards its link is quick; the first instance loads the window library that
// lies beside the program and takes its road.
#include "core/launch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kWindowLibrary = "libtovrin_runner.so";
constexpr const char* kFirstInstanceEntry = "tovrinRunFirstInstance";

// Empty when the program's own path cannot be read: a bare name would make the loader search the
// system's folders instead of ours.
std::string besideProgram(const char* name) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

using FirstInstanceEntry = int (*)(const tovrin::runner::FirstInstanceStart*);

int loadAndRunFirstInstance(const tovrin::runner::FirstInstanceStart& start) {
  const std::string libraryPath = besideProgram(kWindowLibrary);
  if (libraryPath.empty()) {
    std::fprintf(stderr, "Cannot find the program's folder\n");
    return 1;
  }
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "Cannot load the window library: %s\n", ::dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<FirstInstanceEntry>(::dlsym(library, kFirstInstanceEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "The window library has no entry %s\n", kFirstInstanceEntry);
    return 1;
  }
  // The library stays loaded: Qt keeps pointers into it until the process ends.
  return entry(&start);
}

}  // namespace

int main(int argc, char** argv) { return tovrin::runner::runProgram(argc, argv, &loadAndRunFirstInstance); }
