# test_login, plus a browser-free sign-in window program that the tests start as the client starts
# the real one.
tovrin_glob_sources(login_test_sources ${CMAKE_CURRENT_LIST_DIR})
list(FILTER login_test_sources EXCLUDE REGEX "/sign_in_window_standin/")
tovrin_add_test_program(login ${login_test_sources})

add_executable(sign_in_window_standin ${CMAKE_CURRENT_LIST_DIR}/sign_in_window_standin/standin_window.cpp)
target_link_libraries(sign_in_window_standin PRIVATE sign_in_window_core)
set_target_properties(sign_in_window_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/login_test_data)
add_dependencies(test_login sign_in_window_standin)
target_compile_definitions(test_login PRIVATE SIGN_IN_WINDOW_STANDIN="$<TARGET_FILE:sign_in_window_standin>")
