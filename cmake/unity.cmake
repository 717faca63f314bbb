# Unity builds: a target's sources are compiled in batches, each batch one
# translation unit, so the heavy headers every unit includes (Asio, the
# standard library, nlohmann::json, gtest) are parsed, instantiated and
# compiled once a batch instead of once a file. The core's layer libraries,
# the test support library and the test programs use it (pimo_unity below).
#
# Files of one batch must not clash: two of them may not define the same
# name in an anonymous namespace or as a static function, nor leave a macro
# or a using-directive behind. So that files added later never bring two
# existing files together, a file's batch is a function of its own path: a
# hash of it modulo the number of batches, a power of two that doubles as
# the target grows (a batch then splits in two; no two files ever join).
# A new file meets only the few files of its own batch. When it clashes,
# rename the clashing name, or add one line to cmake/unity-alone.txt (the
# file's path and the reason), which compiles it on its own. PIMO_UNITY=OFF
# builds every file on its own.
option(PIMO_UNITY "Compile libraries and test programs in batches (unity build)" ON)
set(PIMO_UNITY_BATCH 8 CACHE STRING "Least number of sources per unity batch")

# cmake/unity-alone.txt: a path (or a pattern, "*" matching within one
# folder) a line, relative to the top of the tree.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-alone.txt pimo_unity_alone_lines)
set(PIMO_UNITY_ALONE "")
foreach(line IN LISTS pimo_unity_alone_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "")
    string(REGEX REPLACE "([.+^$()|\\[\\]])" "\\\\\\1" regex "${line}")
    string(REPLACE "*" "[^/]*" regex "${regex}")
    list(APPEND PIMO_UNITY_ALONE "^${regex}$")
  endif()
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/unity-alone.txt)

# pimo_unity(TARGET): TARGET's C++ sources compile in batches of about
# PIMO_UNITY_BATCH to twice that many, but for the files of
# cmake/unity-alone.txt, which compile on their own.
function(pimo_unity target)
  if(NOT PIMO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(members "")
  set(count 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    set(alone OFF)
    foreach(regex IN LISTS PIMO_UNITY_ALONE)
      if(relative MATCHES "${regex}")
        set(alone ON)
        break()
      endif()
    endforeach()
    if(NOT alone)
      list(APPEND members "${relative}")
    endif()
  endforeach()
  # The number of batches counts the files compiled alone too, so listing
  # one in cmake/unity-alone.txt moves no other file.
  set(batches 1)
  math(EXPR limit "${PIMO_UNITY_BATCH} * 2")
  while(count GREATER_EQUAL limit)
    math(EXPR batches "${batches} * 2")
    math(EXPR limit "${limit} * 2")
  endwhile()
  foreach(relative IN LISTS members)
    string(MD5 hash "${relative}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR batch "0x${hash} % ${batches}")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${relative} TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP "batch${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ takes a batch's files for headers and warns of every lambda or
  # anonymous-namespace type a template of another namespace holds.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
