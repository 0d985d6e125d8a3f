#pragma once

// GL libraries among a process's mapped files (/proc/<pid>/maps), by file name.

#include <string_view>

namespace tovrin::start_probe {

// A GL driver: the vendor libraries the dispatch libraries load on the first GL call (Mesa's GLX
// and EGL, the DRI drivers with the compiler and GL API they pull in) and Qt's GL integration for
// X11. Any of these mapped means a GL context was made.
inline bool isGlDriver(std::string_view path) {
  for (std::string_view part : {"libGLX_", "libEGL_", "_dri.so", "libgallium", "libLLVM", "libglapi", "mesa",
                                "xcbglintegrations/"}) {
    if (path.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Any GL library: a driver, or one of the dispatch libraries (libGLX, libEGL, libOpenGL,
// libGLdispatch, the older libGL) that Qt's GUI library links and that carry no driver.
inline bool isGlLibrary(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return isGlDriver(path) || name.starts_with("libGL") || name.starts_with("libEGL") || name.starts_with("libOpenGL");
}

}  // namespace tovrin::start_probe
