# Installs the desktop entry with the installed program's path in its Exec
# line: run by `cmake --install` (PimoMac/CMakeLists.txt sets the variables
# before it), when the prefix it installs into is known. The path is quoted
# as the desktop entry specification asks when it holds a space or a
# reserved character.
#   PIMO_DESKTOP_ENTRY_SOURCE  the entry, "@PIMO_PROGRAM@" where the path goes
#   PIMO_DESKTOP_ENTRY_STAGED  where the finished entry is written first
#   PIMO_INSTALL_BINDIR, PIMO_INSTALL_DATADIR  relative to the prefix
set(pimo_program "${CMAKE_INSTALL_PREFIX}/${PIMO_INSTALL_BINDIR}/pimo")
if(pimo_program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`]")
  # Inside the quotes a backslash, a quote, a dollar sign or a backtick is
  # escaped with a backslash, and each backslash is written twice more as
  # the entry's value form asks.
  string(REGEX REPLACE "([\\\\\"$`])" "\\\\\\1" pimo_program "${pimo_program}")
  string(REPLACE "\\" "\\\\" pimo_program "${pimo_program}")
  set(pimo_program "\"${pimo_program}\"")
endif()
file(READ "${PIMO_DESKTOP_ENTRY_SOURCE}" pimo_entry)
string(REPLACE "@PIMO_PROGRAM@" "${pimo_program}" pimo_entry "${pimo_entry}")
file(WRITE "${PIMO_DESKTOP_ENTRY_STAGED}" "${pimo_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PIMO_INSTALL_DATADIR}/applications" TYPE FILE
  FILES "${PIMO_DESKTOP_ENTRY_STAGED}")
