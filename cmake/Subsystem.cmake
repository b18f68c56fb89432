# quillon_subsystem(<folder> <libraries below it>...)
# Builds src/<folder>/*.cpp as a static library named <folder>, and
# tests/<folder>/*.cpp (when present) as GoogleTest executables whose cases
# CTest runs in shards (QUILLON_TEST_RUNS, below): test_<folder>, and one
# test_<folder>_<group> for each group QUILLON_TEST_GROUPS_<folder> names,
# built of the test files QUILLON_TEST_GROUP_<folder>_<group> lists (files
# no group lists stay in test_<folder>; the folder's other sources, its
# helpers and test environments, go into each). The groups keep each
# executable's whole run short, as scripts/test runs them side by side; the
# CTest names are "<folder>.<executable>.<cases|workers>-<n>" (with
# QUILLON_TEST_RUNS=cases, "<folder>.<Suite>.<Case>"). The target
# tests_<folder> builds all of them, and quillon_test_executables() names
# them.
#
# The library's include path holds its own folder only, through a folder
# of one link (include/<folder>/<folder> -> src/<folder>) in the build
# tree; the folders of the libraries it links come with them. So a header
# of a library it does not link, a higher layer among them, is not found
# and its include does not compile.
function(quillon_subsystem name)
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp
    ${CMAKE_SOURCE_DIR}/src/${name}/*.h)
  if(NOT _sources)
    # A folder declared before its first source file builds as an empty
    # library, so the ones above it can already link it.
    set(_stub ${CMAKE_BINARY_DIR}/generated/empty_${name}.cpp)
    file(WRITE ${_stub} "// ${name}: nothing here yet\n")
    set(_sources ${_stub})
  endif()
  add_library(${name} STATIC ${_sources})
  set(_root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${_root}/${name} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${_root})
  target_link_libraries(${name} PUBLIC ${ARGN})

  if(QUILLON_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${name})
    file(GLOB _tests CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp
      ${CMAKE_SOURCE_DIR}/tests/${name}/*.h)
    if(_tests)
      # Test files are those named *_test.cpp; every other file is shared.
      set(_shared)
      set(_rest)
      foreach(_file IN LISTS _tests)
        if(_file MATCHES "_test\\.cpp$")
          list(APPEND _rest ${_file})
        else()
          list(APPEND _shared ${_file})
        endif()
      endforeach()
      set(_executables)
      foreach(_group IN LISTS QUILLON_TEST_GROUPS_${name})
        set(_files)
        foreach(_file IN LISTS QUILLON_TEST_GROUP_${name}_${_group})
          set(_path ${CMAKE_SOURCE_DIR}/tests/${name}/${_file})
          list(FIND _rest ${_path} _at)
          if(_at EQUAL -1)
            message(FATAL_ERROR "QUILLON_TEST_GROUP_${name}_${_group} lists ${_file}, "
              "which is no test file of tests/${name} or is listed twice")
          endif()
          list(REMOVE_AT _rest ${_at})
          list(APPEND _files ${_path})
        endforeach()
        _quillon_test_executable(${name} test_${name}_${_group} ${_files} ${_shared})
        list(APPEND _executables test_${name}_${_group})
      endforeach()
      if(_rest)
        _quillon_test_executable(${name} test_${name} ${_rest} ${_shared})
        list(APPEND _executables test_${name})
      endif()
      set_property(GLOBAL PROPERTY QUILLON_TEST_EXECUTABLES_${name} ${_executables})
      add_custom_target(tests_${name} DEPENDS ${_executables})
    endif()
  endif()
endfunction()

# One test executable of the subsystem <folder>, built of the given files.
function(_quillon_test_executable name target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${name} quillon_testmain)
  quillon_test_compile_options(${target})
  target_compile_definitions(${target} PRIVATE
    QUILLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLON_FIXTURES="${CMAKE_SOURCE_DIR}/tests/${name}/fixtures")
  # The cases that QUILLON_WORKER_TESTS_<folder> selects (a gtest filter)
  # carry the label "workers": their work runs on worker threads, and the
  # ThreadSanitizer pass runs them by that label.
  if(QUILLON_TEST_RUNS STREQUAL "cases")
    set(_discover ${target} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    if(DEFINED QUILLON_WORKER_TESTS_${name})
      gtest_discover_tests(${_discover} TEST_FILTER "-${QUILLON_WORKER_TESTS_${name}}"
        PROPERTIES TIMEOUT 300)
      gtest_discover_tests(${_discover} TEST_FILTER "${QUILLON_WORKER_TESTS_${name}}"
        PROPERTIES TIMEOUT 300 LABELS workers)
    else()
      gtest_discover_tests(${_discover} PROPERTIES TIMEOUT 300)
    endif()
    return()
  endif()
  # Shards: as many as the executable has test files, unless
  # QUILLON_TEST_SHARDS_<target> says otherwise; the worker cases, where
  # some others are not, in half as many.
  set(_files ${ARGN})
  list(FILTER _files INCLUDE REGEX "_test\\.cpp$")
  list(LENGTH _files _count)
  if(DEFINED QUILLON_TEST_SHARDS_${target})
    set(_count ${QUILLON_TEST_SHARDS_${target}})
  endif()
  if(NOT DEFINED QUILLON_WORKER_TESTS_${name})
    _quillon_test_shards(${name} ${target} "" ${_count} "")
  elseif(QUILLON_WORKER_TESTS_${name} STREQUAL "*")
    _quillon_test_shards(${name} ${target} "" ${_count} workers)
  else()
    _quillon_test_shards(${name} ${target} "-${QUILLON_WORKER_TESTS_${name}}" ${_count} "")
    math(EXPR _half "(${_count} + 1) / 2")
    _quillon_test_shards(${name} ${target} "${QUILLON_WORKER_TESTS_${name}}" ${_half} workers)
  endif()
endfunction()

# _quillon_test_shards(<folder> <target> <filter> <count> <label>)
# CTest tests "<folder>.<target>.<label or cases>-<i>" that each run one of
# <count> shards of the executable's cases the filter selects (GoogleTest's
# own sharding: the i-th of every <count> cases in declaration order), all
# in one process, each case from a fresh program folder and state as ever.
# GoogleTest then prints only failures and the skipped cases.
function(_quillon_test_shards name target filter count label)
  set(_args)
  if(filter)
    set(_args "--gtest_filter=${filter}")
  endif()
  set(_kind cases)
  if(label)
    set(_kind ${label})
  endif()
  math(EXPR _last "${count} - 1")
  foreach(_index RANGE ${_last})
    set(_test ${name}.${target}.${_kind}-${_index})
    add_test(NAME ${_test} COMMAND ${target} ${_args})
    set_tests_properties(${_test} PROPERTIES TIMEOUT 600
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${_index};GTEST_BRIEF=1")
    if(label)
      set_tests_properties(${_test} PROPERTIES LABELS ${label})
    endif()
  endforeach()
endfunction()

# quillon_test_compile_options(<target>)
# How test code compiles. The code under test keeps the build type's flags;
# the tests' own code, which took most of the build's time at -O2 -g,
# compiles at -Og with line tables only (enough for stack traces and a
# debugger's steps), and QUILLON_TEST_UNITY files at a time as one unit, so
# the headers and templates they share are compiled once for them (a third
# of the sanitizer builds' time). Two test files of a folder must then not
# define free functions of the same name: app.test-helper-names checks.
# (Precompiled headers were tried: GCC's are some 170 MB a test executable
# and made the build slower.)
function(quillon_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og -g1>)
  if(QUILLON_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLON_TEST_UNITY})
    # Fixtures in a file's unnamed namespace read as if from a header there.
    # (GCC's warning; Clang has none of the kind.)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# quillon_test_executables(<folder> <variable>)
# Sets <variable> to the test executables of the subsystem <folder>.
function(quillon_test_executables name variable)
  get_property(_executables GLOBAL PROPERTY QUILLON_TEST_EXECUTABLES_${name})
  set(${variable} ${_executables} PARENT_SCOPE)
endfunction()

# quillon_check_layers()
# The layers of QUILLON_LAYERS, lowest first, one string of folders each: a
# library may see its own folder and those of lower layers, never a folder of
# its own layer or above. Each library gets a probe, compiled with the
# include path of its users, that fails the build when its linked
# libraries bring such a folder into sight, or when its own folder is out
# of sight (a probe that could see nothing would prove nothing).
function(quillon_check_layers)
  set(_rank 0)
  foreach(_layer IN LISTS QUILLON_LAYERS)
    separate_arguments(_folders UNIX_COMMAND "${_layer}")
    foreach(_folder IN LISTS _folders)
      set(_rank_${_folder} ${_rank})
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
  set(_libraries)
  foreach(_dir IN LISTS _dirs)
    get_filename_component(_folder ${_dir} NAME)
    if(NOT TARGET ${_folder})
      continue()
    endif()
    if(NOT DEFINED _rank_${_folder})
      message(FATAL_ERROR "src/${_folder} is a library without a layer: add it to QUILLON_LAYERS")
    endif()
    file(GLOB _headers ${_dir}/*.h)
    if(_headers)
      list(GET _headers 0 _header)
      get_filename_component(_header ${_header} NAME)
      set(_header_${_folder} "${_folder}/${_header}")
      list(APPEND _libraries ${_folder})
    endif()
  endforeach()
  foreach(_lib IN LISTS _libraries)
    set(_probe "// Generated by quillon_check_layers(): what ${_lib} may include.\n")
    foreach(_other IN LISTS _libraries)
      if(_other STREQUAL _lib)
        string(APPEND _probe "#if !__has_include(\"${_header_${_other}}\")\n"
          "#error \"${_lib} does not see its own folder\"\n#endif\n")
      elseif(NOT _rank_${_other} LESS _rank_${_lib})
        string(APPEND _probe "#if __has_include(\"${_header_${_other}}\")\n"
          "#error \"${_lib} sees ${_other}, a folder of its own layer or above\"\n#endif\n")
      endif()
    endforeach()
    set(_file ${CMAKE_BINARY_DIR}/generated/layers/${_lib}.cpp)
    file(CONFIGURE OUTPUT ${_file} CONTENT "${_probe}")
    add_library(layers_${_lib} OBJECT ${_file})
    target_link_libraries(layers_${_lib} PRIVATE ${_lib})
    set_target_properties(layers_${_lib} PROPERTIES AUTOMOC OFF)
  endforeach()
endfunction()

# quillon_check_no_widgets(EXEMPT <library>... LIBRARIES <library>...)
# The libraries of work, below the windows, link no Qt Widgets: neither
# themselves, publicly or privately, nor through a library they link,
# whatever it links privately. An EXEMPT library may use Widgets inside:
# only its public links are followed. Fails the configuration, naming every
# library that reaches Widgets and the link it reaches it through.
function(quillon_check_no_widgets)
  cmake_parse_arguments(_check "" "" "EXEMPT;LIBRARIES" ${ARGN})
  set(_found)
  foreach(_lib IN LISTS _check_LIBRARIES)
    if(NOT TARGET ${_lib})
      message(FATAL_ERROR "quillon_check_no_widgets: ${_lib} is no library")
    endif()
    set(_via "")
    _quillon_widgets_link(${_lib} "${_check_EXEMPT}" _via)
    if(_via)
      list(APPEND _found "${_lib} (${_via})")
    endif()
  endforeach()
  if(_found)
    list(JOIN _found "\n  " _named)
    message(FATAL_ERROR "Qt Widgets below the windows:\n  ${_named}")
  endif()
endfunction()

# Sets <variable> to how <library> reaches Qt Widgets ("Qt6::Widgets", or
# "through <the library linked>"), or to "" when it does not.
function(_quillon_widgets_link lib exempt variable)
  set(_seen ${lib})
  set(_todo)
  # Each entry: a library to look into, and the first link it was reached by.
  _quillon_links_of(${lib} "${exempt}" _links)
  foreach(_link IN LISTS _links)
    list(APPEND _todo "${_link}|${_link}")
  endforeach()
  while(_todo)
    list(POP_FRONT _todo _entry)
    string(REPLACE "|" ";" _pair "${_entry}")
    list(GET _pair 0 _target)
    list(GET _pair 1 _first)
    if(_target MATCHES "^Qt[0-9]*::Widgets$")
      if(_first STREQUAL _target)
        set(${variable} "${_target}" PARENT_SCOPE)
      else()
        set(${variable} "through ${_first}" PARENT_SCOPE)
      endif()
      return()
    endif()
    if(NOT TARGET ${_target} OR _target IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_target})
    get_target_property(_imported ${_target} IMPORTED)
    if(_imported)
      continue()
    endif()
    _quillon_links_of(${_target} "${exempt}" _links)
    foreach(_link IN LISTS _links)
      list(APPEND _todo "${_link}|${_first}")
    endforeach()
  endwhile()
  set(${variable} "" PARENT_SCOPE)
endfunction()

# The libraries <target> links: all of them, or for an exempt one only those
# it links publicly.
function(_quillon_links_of target exempt variable)
  if(target IN_LIST exempt)
    get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
    set(_public)
    foreach(_link IN LISTS _links)
      if(NOT _link MATCHES "^\\$<LINK_ONLY:")
        list(APPEND _public ${_link})
      endif()
    endforeach()
    set(_links ${_public})
  else()
    get_target_property(_links ${target} LINK_LIBRARIES)
  endif()
  if(NOT _links)
    set(_links)
  endif()
  # A private link of a static library shows as $<LINK_ONLY:name>.
  list(TRANSFORM _links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
  set(${variable} ${_links} PARENT_SCOPE)
endfunction()
