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
