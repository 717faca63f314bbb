# Unity builds: a target's sources are compiled in batches, each batch one
# translation unit, so the heavy headers every unit includes (Asio, the
# standard library, nlohmann::json, gtest, Qt and the application's own
# headers) are parsed, instantiated and compiled once a batch instead of once
# a file. The core's layer libraries, the test support library, the
# application's libraries and every test program use it (pimo_unity below).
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
#
# Test programs take smaller batches, of at most PIMO_UNITY_TEST_MAX files,
# so that editing one test file recompiles a few: a batch holding more is
# split by the next bit of its files' hashes (again until each part holds
# few enough), so a growing target still only ever splits batches.
# The application's libraries take batches of at most PIMO_UNITY_APP_MAX
# files the same way: a view's unit costs as much as a test file's, and
# editing one view should recompile a few. A class's moc output is included
# by its own source (AUTOMOC), so it joins the source's batch; the batch
# includes each file by its path in the tree, so the moc include is found
# on the target's include path as before.
# PIMO_UNITY_EXCLUDE (paths or patterns, as in cmake/unity-alone.txt) is
# the files a developer is editing: they compile alone, and no other file
# changes batch (-DPIMO_UNITY_EXCLUDE="tests/text_test.cpp;core/text.cpp").
option(PIMO_UNITY "Compile libraries and test programs in batches (unity build)" ON)
set(PIMO_UNITY_BATCH 8 CACHE STRING "Least number of sources per unity batch")
set(PIMO_UNITY_TEST_BATCH 2 CACHE STRING "Least number of sources per unity batch of a test program")
set(PIMO_UNITY_TEST_MAX 4 CACHE STRING "Most sources in a unity batch of a test program")
set(PIMO_UNITY_APP_BATCH 2 CACHE STRING "Least number of sources per unity batch of an application library")
set(PIMO_UNITY_APP_MAX 3 CACHE STRING "Most sources in a unity batch of an application library")
set(PIMO_UNITY_EXCLUDE "" CACHE STRING "Sources that compile alone while they are being edited (paths or patterns)")

# cmake/unity-alone.txt: a path (or a pattern, "*" matching within one
# folder) a line, relative to the top of the tree.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-alone.txt pimo_unity_alone_lines)
set(PIMO_UNITY_ALONE "")
foreach(line IN LISTS pimo_unity_alone_lines PIMO_UNITY_EXCLUDE)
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

# pimo_unity(TARGET [BATCH N] [MAX M]): TARGET's C++ sources compile in
# batches of about N (default PIMO_UNITY_BATCH) to twice that many, none of
# more than M files (default: no bound), but for the files of
# cmake/unity-alone.txt and PIMO_UNITY_EXCLUDE, which compile on their own.
function(pimo_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH;MAX" "")
  if(NOT PIMO_UNITY)
    return()
  endif()
  if(NOT arg_BATCH)
    set(arg_BATCH ${PIMO_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # Every C++ source, and whether it joins a batch (1) or compiles alone (0).
  set(members "")
  set(batched "")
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
    list(APPEND members "${relative}")
    if(alone)
      list(APPEND batched 0)
    else()
      list(APPEND batched 1)
    endif()
  endforeach()
  # The number of batches counts the files compiled alone too, so listing
  # one in cmake/unity-alone.txt moves no other file.
  set(batches 1)
  math(EXPR limit "${arg_BATCH} * 2")
  while(count GREATER_EQUAL limit)
    math(EXPR batches "${batches} * 2")
    math(EXPR limit "${limit} * 2")
  endwhile()
  set(values "")
  foreach(relative IN LISTS members)
    string(MD5 hash "${relative}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR value "0x${hash}")
    list(APPEND values ${value})
  endforeach()
  # A batch is the files whose hash is BATCH modulo its modulus: first
  # the target's number of batches, doubled for a batch of more than MAX
  # files (it splits into BATCH and BATCH + modulus), as often as needed.
  # The files compiled alone count here too, so that listing one moves no
  # other file.
  set(pending "")
  math(EXPR last "${batches} - 1")
  foreach(batch RANGE ${last})
    list(APPEND pending "${batch}:${batches}")
  endforeach()
  set(ids "")
  list(LENGTH members size)
  while(pending)
    list(POP_FRONT pending entry)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 batch)
    list(GET entry 1 modulus)
    set(files "")
    set(n 0)
    if(size GREATER 0)
      math(EXPR last "${size} - 1")
      foreach(i RANGE ${last})
        list(GET values ${i} value)
        math(EXPR rest "${value} % ${modulus}")
        if(rest EQUAL batch)
          math(EXPR n "${n} + 1")
          list(GET batched ${i} joins)
          if(joins)
            list(GET members ${i} relative)
            list(APPEND files "${relative}")
          endif()
        endif()
      endforeach()
    endif()
    if(arg_MAX AND n GREATER arg_MAX AND modulus LESS 16777216)
      math(EXPR other "${batch} + ${modulus}")
      math(EXPR modulus "${modulus} * 2")
      list(APPEND pending "${batch}:${modulus}" "${other}:${modulus}")
    elseif(files)
      list(APPEND ids ${batch})
      set(batch_${batch} ${files})
    endif()
  endwhile()
  # Each batch is a source of the build folder that includes its files by
  # their paths in the tree (found through the include path of the top
  # folder), never by absolute ones: so a batch compiles the same in every
  # checkout, and ccache (CCACHE_BASEDIR) reuses it across them. The files
  # themselves stay in the target, as headers. A batch is written only when
  # its list changes.
  get_target_property(binary_dir ${target} BINARY_DIR)
  foreach(batch IN LISTS ids)
    set(content "// Generated by CMake (cmake/unity.cmake): batch ${batch} of ${target}.\n")
    foreach(relative IN LISTS batch_${batch})
      string(APPEND content "#include \"${relative}\"\n")
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${relative} TARGET_DIRECTORY ${target}
        PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
    set(output ${binary_dir}/unity/${target}_batch${batch}.cpp)
    file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${output})
  endforeach()
  # g++ takes a batch's files for headers and warns of every lambda or
  # anonymous-namespace type a template of another namespace holds.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
