# test_runner, plus a test application library and a test build of the program that loads it.
tovrin_glob_sources(RUNNER_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR})
list(FILTER RUNNER_TEST_SOURCES EXCLUDE REGEX "/(test_app|program)/")
tovrin_add_test_program(runner ${RUNNER_TEST_SOURCES})
target_link_libraries(test_runner PRIVATE tovrin_runner)

set(runner_test_app_dir ${CMAKE_BINARY_DIR}/tests/runner_test_data)
add_library(runner_test_app MODULE ${CMAKE_CURRENT_LIST_DIR}/test_app/runner_test_app.cpp)
target_link_libraries(runner_test_app PRIVATE engine Qt6::Widgets)
set_target_properties(runner_test_app PROPERTIES
  PREFIX "" OUTPUT_NAME app LIBRARY_OUTPUT_DIRECTORY ${runner_test_app_dir} CXX_VISIBILITY_PRESET hidden)

add_executable(tovrin_runner_test_program ${CMAKE_CURRENT_LIST_DIR}/program/runner_test_program.cpp)
target_link_libraries(tovrin_runner_test_program PRIVATE tovrin_runner)
target_compile_definitions(tovrin_runner_test_program PRIVATE RUNNER_TEST_APP_DIR="${runner_test_app_dir}")

# The two-process tests start the real program and the test build.
add_dependencies(test_runner Tovrin app tovrin_runner_test_program runner_test_app)
target_compile_definitions(test_runner PRIVATE
  TOVRIN_PROGRAM="$<TARGET_FILE:Tovrin>" RUNNER_TEST_PROGRAM="$<TARGET_FILE:tovrin_runner_test_program>"
  TOVRIN_CMAKE="${CMAKE_COMMAND}" TOVRIN_BUILD_DIR="${CMAKE_BINARY_DIR}"
  RUNNER_X11_ASAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/x11_asan.supp")
# The GL driver check shares the start benchmark's list of GL libraries.
target_include_directories(test_runner PRIVATE ${CMAKE_SOURCE_DIR}/tools)

# `cmake --install` into a fresh prefix: the program's folder and the desktop entry for links.
set(runner_sign_in_window OFF)
if(TARGET tovrin_sign_in_window)
  set(runner_sign_in_window ON)
endif()
add_test(NAME runner.install_desktop_entry
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/runner_install
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSIGN_IN_WINDOW=${runner_sign_in_window}
          -DCHECK_RUNPATHS=${CMAKE_SOURCE_DIR}/scripts/check-runpaths.sh -P ${CMAKE_CURRENT_LIST_DIR}/install_check.cmake)
set_tests_properties(runner.install_desktop_entry PROPERTIES LABELS runner TIMEOUT 120)

# No program or library of the build looks for libraries in the directory it is started from.
add_test(NAME runner.runpaths
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-runpaths.sh ${TOVRIN_BIN_DIR} ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(runner.runpaths PROPERTIES LABELS runner TIMEOUT 300)
