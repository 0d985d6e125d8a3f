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
target_compile_definitions(test_roads PRIVATE
  TOVRIN_TUNNEL_STANDIN_PATH="$<TARGET_FILE:tovrin_tunnel>" TOVRIN_PROGRAM="$<TARGET_FILE:Tovrin>")
# The sweeps run a road again and again: each is its own test, so they run beside the rest; the
# fault sweeps have one test per road (the roads of kFileRoads and kRequestRoads in
# fault_sweep_test.cpp), each within CI's minute and a half.
set(file_fault_roads GuestSignIn EmailSignIn BypassToggle ConnectFromHome DiagnosticsRun SignOut QrSignIn Purchase)
set(backend_fault_roads GuestSignIn EmailSignIn PromoCode ConnectFromHome ServerListRefresh DiagnosticsSend SignOut
  Purchase QrSignIn ProfileByLink UpdateAtFirstStart UpdateLearnedAtNextStart)
set(road_sweeps "TeardownSweep.*")
foreach(road ${file_fault_roads})
  list(APPEND road_sweeps "FileFaultSweep.*/${road}")
endforeach()
foreach(road ${backend_fault_roads})
  list(APPEND road_sweeps "BackendFaultSweep.*/${road}")
endforeach()
foreach(sweep ${road_sweeps})
  string(REGEX REPLACE "[.][*]/?" "_" name "${sweep}")
  string(REGEX REPLACE "_$" "" name "${name}")
  add_test(NAME roads_${name} COMMAND test_roads --gtest_brief=1 "--gtest_filter=Roads/${sweep}")
  # A whole program (and its service) at a time: fewer beside each other keeps their waits in time.
  set_tests_properties(roads_${name} PROPERTIES LABELS roads TIMEOUT 900 PROCESSORS 2 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
set_tests_properties(roads PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;GTEST_FILTER=-Roads/TeardownSweep.*:Roads/FileFaultSweep.*:Roads/BackendFaultSweep.*")
