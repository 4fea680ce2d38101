# Shared helpers for the project's targets.

# Warnings for our own code only; third-party headers come in as SYSTEM includes.
function(ovrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Collects the sources of a folder tree; new files are picked up at the next build
# without editing a CMake list.
function(ovrix_glob_sources out)
  set(_all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND _all ${_found})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per library; every test case becomes its own CTest test.
function(ovrix_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  ovrix_glob_sources(_sources ${ARG_DIRS})
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  ovrix_warnings(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ovrix_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "OVRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# A static library made of every source below the given folders; nothing is made while the
# folders hold no sources yet.
function(ovrix_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  ovrix_glob_sources(_sources ${ARG_DIRS})
  if(NOT _sources)
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  ovrix_warnings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
