# The program's path as the first word of a desktop entry's Exec key, as the desktop entry format
# writes it: as it is when it holds no reserved character (every launcher, the
# generic xdg-open among them, runs that), otherwise in double quotes with `"`, `` ` ``, `$` and `\`
# escaped; then the file's own string escape doubles each backslash. A `%` is always `%%`, or it
# would read as a field code.
function(tovrin_desktop_exec_argument path out)
  string(REPLACE "%" "%%" arg "${path}")
  if(arg MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    foreach(special "\\" "\"" "`" "$")
      string(REPLACE "${special}" "\\${special}" arg "${arg}")
    endforeach()
    string(REPLACE "\\" "\\\\" arg "\"${arg}\"")
  endif()
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

# A plain string value of a desktop entry (TryExec): only the backslash is escaped.
function(tovrin_desktop_string path out)
  string(REPLACE "\\" "\\\\" value "${path}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
