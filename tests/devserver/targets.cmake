tovrin_glob_sources(devserver_test_sources ${CMAKE_CURRENT_LIST_DIR})
# The client's reader of the development hand-off is in app_common only in development builds.
if(NOT TOVRIN_BACKEND STREQUAL "development")
  list(APPEND devserver_test_sources ${CMAKE_SOURCE_DIR}/app/kelvo/development/development_endpoints.cpp)
endif()
tovrin_add_test_program(devserver ${devserver_test_sources})
