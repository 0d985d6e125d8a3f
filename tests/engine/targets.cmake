# test_engine as the default rule builds it, plus a small application library for the host tests.
tovrin_glob_sources(engine_test_sources ${CMAKE_CURRENT_LIST_DIR})
list(FILTER engine_test_sources EXCLUDE REGEX "/test_app/")
tovrin_add_test_program(engine ${engine_test_sources})

set(engine_test_app_dir ${CMAKE_BINARY_DIR}/tests/engine_test_data)
add_library(engine_test_app MODULE ${CMAKE_CURRENT_LIST_DIR}/test_app/test_app.cpp)
target_link_libraries(engine_test_app PRIVATE engine Qt6::Widgets)
set_target_properties(engine_test_app PROPERTIES
  PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${engine_test_app_dir} CXX_VISIBILITY_PRESET hidden)
add_dependencies(test_engine engine_test_app app)
target_compile_definitions(test_engine PRIVATE
  ENGINE_TEST_APP_DIR="${engine_test_app_dir}" ENGINE_TEST_BIN_DIR="${TOVRIN_BIN_DIR}")
