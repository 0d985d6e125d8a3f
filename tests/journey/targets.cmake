# The client end to end: the real root over the real plug-in with the tunnel stand-in as its
# tunnel, the runner's channel and deep-link server as the first instance has them, the program
# itself as a later start, and the development backend on loopback.
tovrin_glob_sources(journey_test_sources ${CMAKE_CURRENT_LIST_DIR})
list(APPEND journey_test_sources
  ${CMAKE_SOURCE_DIR}/tests/plugin/plugin_test_support.cpp
  ${CMAKE_SOURCE_DIR}/runner/window/runner_channel.cpp)
tovrin_add_test_program(journey ${journey_test_sources})
target_include_directories(test_journey PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugin)
target_link_libraries(test_journey PRIVATE corvel_core runner_launch)
add_dependencies(test_journey tovrin_tunnel Tovrin)
target_compile_definitions(test_journey PRIVATE
  TOVRIN_TUNNEL_STANDIN_PATH="$<TARGET_FILE:tovrin_tunnel>" TOVRIN_PROGRAM="$<TARGET_FILE:Tovrin>")
