# quillon_subsystem(<folder> <libraries below it>...)
# Builds src/<folder>/*.cpp as a static library named <folder>, and
# tests/<folder>/*.cpp (when present) as one GoogleTest executable whose
# cases CTest runs one by one.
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
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARGN})

  if(QUILLON_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${name})
    file(GLOB _tests CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp
      ${CMAKE_SOURCE_DIR}/tests/${name}/*.h)
    if(_tests)
      add_executable(test_${name} ${_tests})
      target_link_libraries(test_${name} PRIVATE ${name} quillon_testmain)
      target_compile_definitions(test_${name} PRIVATE
        QUILLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        QUILLON_FIXTURES="${CMAKE_SOURCE_DIR}/tests/${name}/fixtures")
      # The cases that QUILLON_WORKER_TESTS_<folder> selects (a gtest
      # filter) carry the label "workers": their work runs on worker
      # threads, and the ThreadSanitizer pass runs them by that label.
      set(_discover test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
      if(DEFINED QUILLON_WORKER_TESTS_${name})
        gtest_discover_tests(${_discover} TEST_FILTER "-${QUILLON_WORKER_TESTS_${name}}"
          PROPERTIES TIMEOUT 300)
        gtest_discover_tests(${_discover} TEST_FILTER "${QUILLON_WORKER_TESTS_${name}}"
          PROPERTIES TIMEOUT 300 LABELS workers)
      else()
        gtest_discover_tests(${_discover} PROPERTIES TIMEOUT 300)
      endif()
    endif()
  endif()
endfunction()
