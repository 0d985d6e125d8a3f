# The road suite: the program assembled as its entry assembles it, over the development backend
# on loopback, the fake plug-in host or the real plug-in with the tunnel stand-in as its tunnel,
# the runner's channel and deep-link server as the first instance has them, and the program
# itself as a later start.
tovrin_glob_sources(roads_test_sources ${CMAKE_CURRENT_LIST_DIR})
list(APPEND roads_test_sources
  ${CMAKE_SOURCE_DIR}/tests/plugin/plugin_test_support.cpp
  ${CMAKE_SOURCE_DIR}/runner/window/runner_channel.cpp)
tovrin_add_test_program(roads ${roads_test_sources})
target_include_directories(test_roads PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugin)
target_link_libraries(test_roads PRIVATE corvel_core runner_launch)
add_dependencies(test_roads tovrin_tunnel Tovrin)
set(road_entries ${CMAKE_CURRENT_BINARY_DIR}/road_entries.cmake)
target_compile_definitions(test_roads PRIVATE
  TOVRIN_TUNNEL_STANDIN_PATH="$<TARGET_FILE:tovrin_tunnel>" TOVRIN_PROGRAM="$<TARGET_FILE:Tovrin>"
  TOVRIN_ROAD_ENTRIES="${road_entries}")
# The `roads` entry is the table's own test; every road has entries of its own, written from the
# table after each build (one per road and run, side by side; the plain run records the road's
# events for its sweeps).
set_tests_properties(roads PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_FILTER=RoadTable.*:ProgramTime.*")
add_custom_command(TARGET test_roads POST_BUILD
  COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:test_roads> -D OUT=${road_entries}
    -D RECORDS=${CMAKE_CURRENT_BINARY_DIR}/road_records -P ${CMAKE_CURRENT_LIST_DIR}/road_entries.cmake
  BYPRODUCTS ${road_entries}
  VERBATIM)
set(road_entries_include ${CMAKE_CURRENT_BINARY_DIR}/road_entries_include.cmake)
# The long job (every point) takes hours a road; CI's entries have CI's limit.
file(WRITE ${road_entries_include} "if(DEFINED ENV{TOVRIN_SWEEP_EVERY_POINT})
  set(road_timeout 86400)
else()
  set(road_timeout 900)
endif()
if(EXISTS [=[${road_entries}]=])
  include([=[${road_entries}]=])
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${road_entries_include})
