# Like the other test folders, plus the folder of golden files.
tovrin_glob_sources(vpncore_sources ${CMAKE_CURRENT_LIST_DIR})
list(FILTER vpncore_sources EXCLUDE REGEX "/data/")
tovrin_add_test_program(vpncore ${vpncore_sources})
target_compile_definitions(test_vpncore PRIVATE VPNCORE_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
