# Installs the build into a fresh prefix as `cmake --install` does for a user, then checks that
# the program's folder is complete and that the desktop entry hands tovrin:// links to the
# installed program as its argument.
# Every installed program and library finds its libraries without the current directory.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -DCHECK_RUNPATHS=... [-DSIGN_IN_WINDOW=ON]
#         -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(program "${PREFIX}/lib/tovrin/Tovrin")
foreach(path
    lib/tovrin/Tovrin lib/tovrin/libtovrin_runner.so lib/tovrin/libengine.so lib/tovrin/libcorvel_plugin.so
    lib/tovrin/data/app.so
    lib/tovrin/data/assets/images/app_icon.svg lib/tovrin/data/assets/images/tray_connected.svg
    lib/tovrin/data/assets/images/tray_busy.svg lib/tovrin/data/assets/images/tray_disconnected.svg
    bin/tovrin share/icons/hicolor/scalable/apps/tovrin.svg share/applications/tovrin.desktop)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The Google sign-in window lies beside the program, where the client looks for it.
if(SIGN_IN_WINDOW AND NOT EXISTS "${PREFIX}/lib/tovrin/tovrin_sign_in_window")
  message(FATAL_ERROR "not installed beside the program: lib/tovrin/tovrin_sign_in_window")
endif()
# Nothing lands in the prefix itself.
file(GLOB top RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT top)
if(NOT top STREQUAL "bin;lib;share")
  message(FATAL_ERROR "the prefix holds more than bin, lib and share: ${top}")
endif()
execute_process(COMMAND bash "${CHECK_RUNPATHS}" "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "search paths of the installed files:\n${out}")
endif()
file(REAL_PATH "${PREFIX}/bin/tovrin" command)
if(NOT command STREQUAL program)
  message(FATAL_ERROR "bin/tovrin leads to ${command}, not ${program}")
endif()

set(entry "${PREFIX}/share/applications/tovrin.desktop")
file(STRINGS "${entry}" lines)
foreach(expected
    "Name=Tovrin"
    "Icon=tovrin"
    "Exec=${program} %u"
    "MimeType=x-scheme-handler/tovrin;x-scheme-handler/tovrinvpn;")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line: ${expected}\n${lines}")
  endif()
endforeach()

find_program(validate desktop-file-validate)
if(NOT validate)
  message(FATAL_ERROR "desktop-file-validate not found (Debian's desktop-file-utils, scripts/install-deps.sh)")
endif()
function(validate_entry file)
  execute_process(COMMAND "${validate}" "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${file}: ${out}")
  endif()
endfunction()
validate_entry("${entry}")

# A prefix whose path holds characters the Exec key reserves: the path is quoted and escaped as
# the desktop entry format wants, and the entry still validates.
include("${SOURCE_DIR}/cmake/DesktopEntryExec.cmake")
foreach(case
    "/opt/my apps|\"/opt/my apps/lib/tovrin/Tovrin\""
    "/opt/a\\b|\"/opt/a\\\\\\\\b/lib/tovrin/Tovrin\""
    "/opt/\$HOME`x`|\"/opt/\\\\\$HOME\\\\`x\\\\`/lib/tovrin/Tovrin\""
    "/opt/50%|/opt/50%%/lib/tovrin/Tovrin")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 at)
  list(GET parts 1 expected)
  tovrin_desktop_exec_argument("${at}/lib/tovrin/Tovrin" TOVRIN_EXEC_PROGRAM)
  tovrin_desktop_string("${at}/lib/tovrin/Tovrin" TOVRIN_INSTALLED_PROGRAM)
  if(NOT TOVRIN_EXEC_PROGRAM STREQUAL expected)
    message(FATAL_ERROR "Exec program for ${at}: ${TOVRIN_EXEC_PROGRAM}, not ${expected}")
  endif()
  set(reserved "${PREFIX}/../reserved.desktop")
  configure_file("${SOURCE_DIR}/assets/desktop/tovrin.desktop.in" "${reserved}" @ONLY)
  validate_entry("${reserved}")
endforeach()
