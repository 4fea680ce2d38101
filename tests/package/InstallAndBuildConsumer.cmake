# Installs the built SDK into a fresh prefix, then configures, builds and runs a small program
# that finds it with find_package(Ovrix), as an application outside the tree would, together with
# the README's example of the app's road. Only the public headers may be installed, and each must
# compile alone against the prefix, so that no public header reaches one that stayed in the build
# tree.
cmake_minimum_required(VERSION 3.25)

foreach(_var OVRIX_BUILD_DIR OVRIX_CONSUMER_SOURCE OVRIX_WORK_DIR OVRIX_GENERATOR OVRIX_CXX_COMPILER)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${OVRIX_WORK_DIR})
set(_prefix ${OVRIX_WORK_DIR}/prefix)
set(_build ${OVRIX_WORK_DIR}/build)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Failed (${_result}): ${ARGN}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${OVRIX_BUILD_DIR} --prefix ${_prefix})

get_filename_component(_source_dir ${OVRIX_CONSUMER_SOURCE}/../../.. ABSOLUTE)
include(${_source_dir}/cmake/OvrixPublicHeaders.cmake)
set(_include_dir ${_prefix}/include/ovrix)
file(GLOB_RECURSE _installed RELATIVE ${_include_dir} ${_include_dir}/*)
foreach(_header ${_installed})
  if(_header MATCHES "Internal" OR NOT _header IN_LIST OVRIX_PUBLIC_HEADERS)
    message(FATAL_ERROR "An internal header was installed: ${_header}")
  endif()
endforeach()
foreach(_header ${OVRIX_PUBLIC_HEADERS})
  if(NOT _header IN_LIST _installed)
    message(FATAL_ERROR "A public header was not installed: ${_header}")
  endif()
endforeach()
# A header whose every namespace is the SDK's own internal one serves the implementation, not
# an application: it must stay in the build tree.
foreach(_header ${_installed})
  file(STRINGS ${_include_dir}/${_header} _namespaces REGEX "^namespace [A-Za-z_:]+ *{")
  list(TRANSFORM _namespaces REPLACE "^namespace ([A-Za-z_:]+).*" "\\1")
  list(REMOVE_DUPLICATES _namespaces)
  if(_namespaces STREQUAL "ovrix::universal_sdk")
    message(FATAL_ERROR "A header declaring only ovrix::universal_sdk was installed: ${_header}")
  endif()
endforeach()

set(_headers_source ${OVRIX_WORK_DIR}/headers)
set(_units "")
foreach(_header ${_installed})
  string(MAKE_C_IDENTIFIER ${_header} _unit)
  file(WRITE ${_headers_source}/${_unit}.cpp "#include \"${_header}\"\n")
  list(APPEND _units ${_unit}.cpp)
endforeach()
list(JOIN _units " " _units)
file(WRITE ${_headers_source}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(ovrix_public_headers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Ovrix REQUIRED)
add_library(public_headers OBJECT ${_units})
target_link_libraries(public_headers PRIVATE Ovrix::ovrix)
# Only whether each header compiles alone matters; no object is kept.
target_compile_options(public_headers PRIVATE -fsyntax-only)
")
run_step(${CMAKE_COMMAND} -S ${_headers_source} -B ${OVRIX_WORK_DIR}/headers-build -G ${OVRIX_GENERATOR}
  -DCMAKE_CXX_COMPILER=${OVRIX_CXX_COMPILER} -DCMAKE_PREFIX_PATH=${_prefix})
run_step(${CMAKE_COMMAND} --build ${OVRIX_WORK_DIR}/headers-build --parallel 4)

# The README's example of the app's road, as it stands there: the consumer compiles and runs it.
set(_marker "<!-- The package test compiles the code block below")
file(READ ${_source_dir}/README.md _readme)
string(FIND "${_readme}" "${_marker}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "README.md has no example of the app's road (\"${_marker}\")")
endif()
string(SUBSTRING "${_readme}" ${_at} -1 _rest)
string(FIND "${_rest}" "```cpp\n" _open)
if(_open EQUAL -1)
  message(FATAL_ERROR "README.md: no C++ block follows the app's-road marker")
endif()
math(EXPR _open "${_open} + 7")
string(SUBSTRING "${_rest}" ${_open} -1 _rest)
string(FIND "${_rest}" "```" _close)
string(SUBSTRING "${_rest}" 0 ${_close} _road)
set(_road_source ${OVRIX_WORK_DIR}/road/AppRoad.cpp)
file(WRITE ${_road_source} "${_road}")

run_step(${CMAKE_COMMAND} -S ${OVRIX_CONSUMER_SOURCE} -B ${_build} -G ${OVRIX_GENERATOR}
  -DCMAKE_CXX_COMPILER=${OVRIX_CXX_COMPILER} -DCMAKE_PREFIX_PATH=${_prefix} -DOVRIX_APP_ROAD_SOURCE=${_road_source})
run_step(${CMAKE_COMMAND} --build ${_build})
run_step(${_build}/ovrix_consumer)
