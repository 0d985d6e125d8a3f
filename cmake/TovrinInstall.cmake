# `cmake --install`: the program's folder as it runs from the build (the program, the libraries it
# loads beside itself, data/ with app.so, the fonts and the pictures) under lib/tovrin, a
# command under bin, and the freedesktop entry that hands tovrin:// links to the program.
set(TOVRIN_INSTALL_DIR lib/tovrin)

set(tovrin_program_libraries tovrin_runner engine corvel_plugin)
get_target_property(tovrin_app_common_type app_common TYPE)
if(tovrin_app_common_type STREQUAL "SHARED_LIBRARY")
  list(APPEND tovrin_program_libraries app_common)
endif()
install(TARGETS Tovrin RUNTIME DESTINATION ${TOVRIN_INSTALL_DIR})
install(TARGETS ${tovrin_program_libraries} LIBRARY DESTINATION ${TOVRIN_INSTALL_DIR})
install(TARGETS app LIBRARY DESTINATION ${TOVRIN_INSTALL_DIR}/data)
set_target_properties(app PROPERTIES INSTALL_RPATH "$ORIGIN/..")
if(TARGET oauth_window)
  install(TARGETS oauth_window LIBRARY DESTINATION ${TOVRIN_INSTALL_DIR}/data)
  set_target_properties(oauth_window PROPERTIES INSTALL_RPATH "$ORIGIN/..")
endif()
# The installed files find each other through $ORIGIN in the build tree too, as after installing.
# A search path that installing had to rewrite would be built padded with an empty element to
# make room, and an empty element is the directory the user starts the program from.
set(tovrin_installed_targets Tovrin ${tovrin_program_libraries} app)
foreach(target oauth_window tovrin_sign_in_window)
  if(TARGET ${target})
    list(APPEND tovrin_installed_targets ${target})
  endif()
endforeach()
set_target_properties(${tovrin_installed_targets} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/images/ DESTINATION ${TOVRIN_INSTALL_DIR}/data/assets/images
  FILES_MATCHING PATTERN "*.svg")
# The command: the program finds its folder through /proc/self/exe, which resolves the link.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${TOVRIN_INSTALL_DIR}/Tovrin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tovrin\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tovrin\")
")

# The desktop entry names the program by its final path (without DESTDIR), known only when
# installing: `cmake --install --prefix` may choose another prefix than the configured one.
set(tovrin_desktop_entry ${CMAKE_BINARY_DIR}/desktop/tovrin.desktop)
install(CODE "
  include(\"${CMAKE_SOURCE_DIR}/cmake/DesktopEntryExec.cmake\")
  tovrin_desktop_exec_argument(\"\${CMAKE_INSTALL_PREFIX}/${TOVRIN_INSTALL_DIR}/Tovrin\" TOVRIN_EXEC_PROGRAM)
  tovrin_desktop_string(\"\${CMAKE_INSTALL_PREFIX}/${TOVRIN_INSTALL_DIR}/Tovrin\" TOVRIN_INSTALLED_PROGRAM)
  configure_file(\"${CMAKE_SOURCE_DIR}/assets/desktop/tovrin.desktop.in\" \"${tovrin_desktop_entry}\" @ONLY)
")
install(FILES ${tovrin_desktop_entry} DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/assets/images/app_icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME tovrin.svg)
