# Shared helpers for the project's targets.

# Warnings for our own code only; third-party headers come in as SYSTEM includes. The CI build
# turns them into errors.
function(ovrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(OVRIX_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Collects the sources of a folder tree; new files are picked up at the next build
# without editing a CMake list.
function(ovrix_glob_sources out)
  set(_all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND _all ${_found})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Same as ovrix_glob_sources, but a folder that holds no sources is a configuration error: a
# target must never go missing silently.
function(ovrix_require_sources out)
  ovrix_glob_sources(_sources ${ARGN})
  if(NOT _sources)
    message(FATAL_ERROR "No sources below ${ARGN}")
  endif()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

# Every CTest test gets a time limit, so a deadlock fails the test instead of the CI run.
set(OVRIX_TEST_TIMEOUT 300 CACHE STRING "Seconds a single test may run")
# A test executable runs in shards, each a process that runs its share of the tests one after
# the other: a shard may take this long.
set(OVRIX_TEST_SHARD_TIMEOUT 1500 CACHE STRING "Seconds one shard of a test executable may run")
# The seed of the tests' shuffled order. Fixed, so that a failure that depends on the order comes
# back with the same seed; GoogleTest prints it at the start of every run.
set(OVRIX_TEST_SEED 1 CACHE STRING "Seed of the shuffled test order (--gtest_random_seed, 1 to 99999)")

# Headers every test executable compiles once, before its sources: GoogleTest and the standard
# headers nearly every test file includes. A suite adds its own heavy ones with PRECOMPILE.
set(OVRIX_TEST_PRECOMPILED
  <gtest/gtest.h>
  <algorithm> <cmath> <cstdint> <cstring> <functional> <map> <memory> <mutex> <random> <sstream>
  <string> <thread> <utility> <vector>)

# Keeps the sources a threaded-only build compiles: every helper source (a name not ending in
# Test.cpp) and the test files below an entry of OVRIX_THREADED_TESTS (tests/CMakeLists.txt).
function(ovrix_threaded_subset out)
  set(_kept)
  set(_tests)
  foreach(_source IN LISTS ARGN)
    if(NOT _source MATCHES "Test\\.cpp$")
      list(APPEND _kept ${_source})
      continue()
    endif()
    file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
    foreach(_entry IN LISTS OVRIX_THREADED_TESTS)
      if(_relative STREQUAL _entry OR _relative MATCHES "^${_entry}/")
        list(APPEND _tests ${_source})
        break()
      endif()
    endforeach()
  endforeach()
  if(_tests)
    set(${out} ${_kept} ${_tests} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Test code in a sanitizer build compiles without optimisation: optimising GoogleTest's macros
# and the fixtures' templates more than doubled those builds' compile time, while the run time
# stays in the libraries under test, which keep their -O1. The fuzz targets' replay drivers and
# the seed writer compile the same way there: the replay's work is the libraries' (its time is
# unchanged) and their code compiles in 40 % less time. (The benchmark programs keep -O1: their
# own loops and inlined templates ran three times slower at -O0, costing more than it saved.)
function(ovrix_unoptimized_under_sanitizer target)
  if(NOT OVRIX_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  ovrix_test_code_checks(${target})
endfunction()

# Test and benchmark code in the AddressSanitizer build leaves out three of the undefined-behaviour
# checks: alignment, null and vptr. At -O0 they guard every member access and pointer use of
# GoogleTest's macros and the fixtures, which made up a third of those files' compile time; the
# library under test keeps every check, and a null dereference in test code still stops the run
# with AddressSanitizer's report.
function(ovrix_test_code_checks target)
  if(OVRIX_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=alignment,null,vptr)
  endif()
endfunction()

# Test files that compute their fixtures pixel by pixel (rendered camera sequences) spend most of
# their run in that code, which at -O0 ran several times slower than the code under test: in a
# sanitizer build they compile optimised, still instrumented, on their own (the precompiled
# header and the unity batches are built at -O0).
function(ovrix_optimized_under_sanitizer target)
  if(OVRIX_SANITIZE STREQUAL "")
    return()
  endif()
  foreach(_relative IN LISTS ARGN)
    set(_source ${PROJECT_SOURCE_DIR}/${_relative})
    if(NOT EXISTS ${_source})
      message(FATAL_ERROR "ovrix_optimized_under_sanitizer names ${_relative}, which does not exist")
    endif()
    set_source_files_properties(${_source} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS -O2 SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# In a sanitizer build the SDK's libraries that a test executable names are linked whole, ahead
# of the test objects (whose code compiles unoptimised there, ovrix_unoptimized_under_sanitizer).
# An inline function or template that a library and a test file both compile (a header's inline
# helpers, Eigen's, TooN's, the standard library's) is kept once, from the first object that
# defines it: behind the test objects, a library's calls that were not inlined ran the test's
# unoptimised copy, without the undefined-behaviour checks test code leaves out, and the plane
# detection's tests, for one, took twice as long. (The full build linked every object of these
# libraries into their test executables already; the threaded-only build's executables now hold
# them all as well, as the full build's do.)
set(OVRIX_LIBRARIES_LINKED_FIRST ovrix_compat ovrix_common keldra ovrix_sdk ovrix_ios ovrix_api)
function(ovrix_library_copies_first target)
  if(OVRIX_SANITIZE STREQUAL "")
    return()
  endif()
  foreach(_library IN LISTS ARGN)
    if(_library IN_LIST OVRIX_LIBRARIES_LINKED_FIRST)
      target_link_options(${target} PRIVATE
        "SHELL:LINKER:--whole-archive $<TARGET_FILE:${_library}> LINKER:--no-whole-archive")
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per library. Its main is tests/support/TestMain.cpp. With
# OVRIX_THREADED_TESTS_ONLY only the threaded test files are built, and an executable that has
# none is left out.
#
# Its tests run as SHARDS CTest tests ("<name>.<shard>"), each one process that runs its share
# of the tests (whole suites, tests/support/SuiteSharding.h, so a suite's shared fixture is built
# once) in an order shuffled from OVRIX_TEST_SEED: a test that passes only alone, or only after some other, fails
# there, and the shards keep the machine's cores busy side by side. Each shard writes its
# results to tests/results/<name>.<shard>.json, from which scripts/time-report.py lists the
# slowest suites and the skipped tests. A shard whose every test was skipped (a comparison
# library this machine lacks) shows as skipped, not passed.
function(ovrix_add_test_suite name)
  cmake_parse_arguments(ARG "" "SHARDS" "DIRS;LIBS;PRECOMPILE" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  ovrix_require_sources(_all_sources ${ARG_DIRS})
  set(_sources ${_all_sources})
  if(OVRIX_THREADED_TESTS_ONLY)
    ovrix_threaded_subset(_sources ${_all_sources})
    if(NOT _sources)
      return()
    endif()
  endif()
  add_executable(${name} ${_sources})
  ovrix_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ovrix_test_support GTest::gtest GTest::gmock)
  # The executable starts once per shard and for each child process a test runs: at a fixed
  # address its data needs no relocation when it loads, which halves the start of a sanitizer
  # build's test process.
  target_link_options(${name} PRIVATE -no-pie)
  ovrix_library_copies_first(${name} ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${OVRIX_TEST_PRECOMPILED} ${ARG_PRECOMPILE})
  ovrix_unity_build(${name} ${_all_sources})
  ovrix_unoptimized_under_sanitizer(${name})
  set(_filter)
  if(OVRIX_THREADED_TESTS_ONLY AND OVRIX_THREADED_PASS_SKIPS)
    list(JOIN OVRIX_THREADED_PASS_SKIPS ":" _filter)
    set(_filter "--gtest_filter=-${_filter}")
  endif()
  math(EXPR _last "${ARG_SHARDS} - 1")
  foreach(_shard RANGE ${_last})
    add_test(NAME ${name}.${_shard}
      COMMAND ${name} --gtest_shuffle --gtest_random_seed=${OVRIX_TEST_SEED} ${_filter}
        --gtest_output=json:${CMAKE_CURRENT_BINARY_DIR}/results/${name}.${_shard}.json)
    # LP_NUM_THREADS=0: Mesa's software rasteriser draws on the calling thread, as in CI (its
    # own workers are not built with the sanitizers).
    set_tests_properties(${name}.${_shard} PROPERTIES
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      ENVIRONMENT "OVRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};OVRIX_SKIP_EXIT_CODE=77;\
GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_shard};LP_NUM_THREADS=0"
      SKIP_RETURN_CODE 77
      TIMEOUT ${OVRIX_TEST_SHARD_TIMEOUT})
  endforeach()
endfunction()

# A static library made of every source below the given folders. Headers are included by
# paths rooted at the repository root in the build tree and at include/ovrix once installed.
# PRECOMPILE names headers that most of a library's unity batches parse (the engine's TooN and
# Eigen, about a second a batch): under clang they are precompiled once for the library's C++
# sources, which took a sixth off the engine's sanitizer build. GCC's precompiled header cost as
# much to load as it saved, and libraries whose batches share only standard headers gained
# nothing, so neither uses one.
function(ovrix_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS;PRECOMPILE" ${ARGN})
  ovrix_require_sources(_sources ${ARG_DIRS})
  add_library(${name} STATIC ${_sources})
  ovrix_warnings(${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${OVRIX_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(_header IN LISTS ARG_PRECOMPILE)
      target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<${_header}$<ANGLE-R>>")
    endforeach()
  endif()
  ovrix_unity_build(${name})
endfunction()
