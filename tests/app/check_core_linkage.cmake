# Fails unless each of PROGRAMS (paths separated by "|") leaves the core's shared library out
# of its needed libraries (so it is not loaded before main) and, when
# RUN_PATH is given, finds it through its run path: `pimo` loads the core's
# library after its first paint, and an app test program of an area that
# never talks to a core never loads it.
cmake_policy(SET CMP0057 NEW)
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  if(dynamic MATCHES "NEEDED\\)[^\n]*libpimo_core")
    message(SEND_ERROR "${program} links the core's library, which then loads before main")
  endif()
endforeach()
if(RUN_PATH)
  list(GET PROGRAMS 0 program)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "(RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]" found "${dynamic}")
  string(REPLACE ":" ";" paths "${CMAKE_MATCH_2}")
  if(NOT RUN_PATH IN_LIST paths)
    message(SEND_ERROR "${program}'s run path (${CMAKE_MATCH_2}) does not reach ${RUN_PATH}")
  endif()
endif()
