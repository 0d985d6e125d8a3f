# test_login, plus a browser-free sign-in window module that the tests load as app.so loads the
# real one.
tovrin_glob_sources(login_test_sources ${CMAKE_CURRENT_LIST_DIR})
list(FILTER login_test_sources EXCLUDE REGEX "/fake_oauth_window/")
tovrin_add_test_program(login ${login_test_sources})

add_library(fake_oauth_window MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_oauth_window/fake_oauth_window.cpp)
target_include_directories(fake_oauth_window PRIVATE ${CMAKE_SOURCE_DIR}/app)
target_link_libraries(fake_oauth_window PRIVATE Qt6::Widgets)
set_target_properties(fake_oauth_window PROPERTIES
  PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/login_test_data CXX_VISIBILITY_PRESET hidden)
add_dependencies(test_login fake_oauth_window)
target_compile_definitions(test_login PRIVATE FAKE_OAUTH_WINDOW_MODULE="$<TARGET_FILE:fake_oauth_window>")
