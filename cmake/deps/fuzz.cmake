# Fuzz targets (clang's libFuzzer). Off by default; tools/fuzz.sh turns it on
# in a build folder of its own.
option(PIMO_FUZZ "Build the fuzz targets (clang only)" OFF)
if(PIMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PIMO_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
