# Installs the build into a fresh prefix as `cmake --install` does for a user, then checks that
# the program's folder is complete and that the desktop entry hands tovrin:// links to the
# installed program as its argument.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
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
file(REAL_PATH "${PREFIX}/bin/tovrin" command)
if(NOT command STREQUAL program)
  message(FATAL_ERROR "bin/tovrin leads to ${command}, not ${program}")
endif()

set(entry "${PREFIX}/share/applications/tovrin.desktop")
file(STRINGS "${entry}" lines)
foreach(expected
    "Name=Tovrin"
    "Icon=tovrin"
    "Exec=\"${program}\" %u"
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
execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
