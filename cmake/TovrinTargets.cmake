# Shared helpers for the project's targets.

# Sources of a folder tree, found at configure time and re-checked at build time,
# so that adding a file needs no edit of a shared list.
function(tovrin_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.h)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The Qt and library headers nearly every translation unit of the app uses.
function(tovrin_use_app_pch target)
  target_precompile_headers(${target} PRIVATE
    <QObject> <QString> <QByteArray> <QList> <QPointer> <QTimer>
    <QWidget>
    <nlohmann/json.hpp>
    <qcoro/qcorotask.h>
    <chrono> <functional> <memory> <optional> <string> <vector>)
endfunction()

# A GoogleTest program registered with CTest as one test, labelled with its area. One process per
# program keeps CI fast: sanitizer and Qt start-up cost about a second per process.
function(tovrin_add_test_program area)
  add_executable(test_${area} ${ARGN})
  target_link_libraries(test_${area} PRIVATE test_support)
  # One precompiled header for every test program: a sanitizer build's header is some 170 MB.
  target_precompile_headers(test_${area} REUSE_FROM test_pch)
  add_test(NAME ${area} COMMAND test_${area} --gtest_brief=1)
  set_tests_properties(${area} PROPERTIES
    LABELS ${area}
    TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
