# Fails unless each of PROGRAMS (paths separated by "|") leaves every library
# of LIBRARIES (file name stems separated by ","; default: the core's,
# libpimo_core) out of its needed libraries (so none of them loads before
# main) and, when RUN_PATH is given, finds libraries in that folder through
# its run path: `pimo` loads the core's library and the mail web views'
# module (with QtWebEngine, Qt Quick and Qt PDF) after its first paint, and
# an app test program of an area that never talks to a core never loads it.
cmake_policy(SET CMP0057 NEW)
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
if(NOT LIBRARIES)
  set(LIBRARIES libpimo_core)
endif()
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  foreach(library IN LISTS LIBRARIES)
    if(dynamic MATCHES "NEEDED\\)[^\n]*\\[${library}[.-]")
      message(SEND_ERROR "${program} links ${library}, which then loads before main")
    endif()
  endforeach()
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
