# The plug-in's tests link its core library and run the tunnel stand-in built beside them.
tovrin_glob_sources(PLUGIN_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR})
tovrin_add_test_program(plugin ${PLUGIN_TEST_SOURCES})
target_link_libraries(test_plugin PRIVATE corvel_core)
if(TARGET tovrin_tunnel)
  add_dependencies(test_plugin tovrin_tunnel)
  target_compile_definitions(test_plugin PRIVATE TOVRIN_TUNNEL_STANDIN_PATH="$<TARGET_FILE:tovrin_tunnel>")
endif()
