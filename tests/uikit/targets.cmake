# The UI kit's tests, plus a run of the gallery so a broken paint path fails CI.
tovrin_glob_sources(uikit_sources ${CMAKE_CURRENT_LIST_DIR})
tovrin_add_test_program(uikit ${uikit_sources})
if(TARGET gallery)
  add_test(NAME uikit.gallery COMMAND gallery ${CMAKE_CURRENT_BINARY_DIR}/uikit/gallery)
  set_tests_properties(uikit.gallery PROPERTIES LABELS uikit TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
add_dependencies(test_uikit app_fonts)
