# The UI kit's tests, plus a run of the gallery so a broken paint path fails CI.
tovrin_glob_sources(uikit_sources ${CMAKE_CURRENT_LIST_DIR})
tovrin_add_test_program(uikit ${uikit_sources})
# One entry per picture set, so that they draw side by side; the same limit as every test program.
if(TARGET gallery)
  foreach(set kit pairing home import_tv support login profile purchase tray)
    add_test(NAME uikit.gallery.${set} COMMAND gallery ${CMAKE_CURRENT_BINARY_DIR}/uikit/gallery/${set} ${set})
    set_tests_properties(uikit.gallery.${set} PROPERTIES LABELS uikit TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()
add_dependencies(test_uikit app_fonts)
