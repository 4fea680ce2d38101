# Installs the built SDK into a fresh prefix, then configures, builds and runs, as applications
# outside the tree would, with find_package(Ovrix): the README's app on the public API (run on a
# device the stand-ins' installed scripts play, tracking the picture OVRIX_PICTURE) and the
# README's C++ road with a small program around it. Only the public headers may be installed,
# every one listed must be, and each must compile alone against the prefix, so that no public
# header reaches one that stayed in the build tree; every header of api/ is either public or
# named as the implementation's, and the public ones are among those compiled.
cmake_minimum_required(VERSION 3.25)

foreach(_var OVRIX_BUILD_DIR OVRIX_CONSUMER_SOURCE OVRIX_WORK_DIR OVRIX_GENERATOR OVRIX_CXX_COMPILER OVRIX_PICTURE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${OVRIX_WORK_DIR})
file(MAKE_DIRECTORY ${OVRIX_WORK_DIR})
set(_prefix ${OVRIX_WORK_DIR}/prefix)
set(_build ${OVRIX_WORK_DIR}/build)

function(run_step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OVRIX_WORK_DIR} RESULT_VARIABLE _result)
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
  if(_header MATCHES "Internal\\.h$" OR NOT _header IN_LIST OVRIX_PUBLIC_HEADERS)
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

# Every header of api/ is public or the implementation's; a public one is compiled below, so one
# left out of the install fails the test.
file(GLOB_RECURSE _api_headers RELATIVE ${_source_dir} ${_source_dir}/api/*.h)
set(_api_public "")
foreach(_header ${_api_headers})
  if(_header IN_LIST OVRIX_API_IMPLEMENTATION_HEADERS)
    if(_header IN_LIST OVRIX_PUBLIC_HEADERS)
      message(FATAL_ERROR "${_header} is listed both as public and as the implementation's")
    endif()
  else()
    if(NOT _header IN_LIST _installed)
      message(FATAL_ERROR "${_header} is a public header of the API but was not installed "
        "(list it in OVRIX_PUBLIC_HEADERS, or in OVRIX_API_IMPLEMENTATION_HEADERS if only the SDK includes it)")
    endif()
    list(APPEND _api_public ${_header})
  endif()
endforeach()
# What a host on Linux drives to play the device around an app on the public API.
set(_host_scripts
  platform/compat/avfoundation/CaptureRig.h
  platform/compat/corelocation/CLLocationManager.h
  platform/compat/corevideo/CVPixelBuffer.h
  platform/compat/dispatch/queue.h
  platform/compat/eagl/EAGL.h
  platform/compat/quartzcore/CADisplayLink.h
  platform/compat/quartzcore/CAEAGLLayer.h
  platform/compat/quartzcore/CAMetalLayer.h
  platform/compat/sys/sysctl.h
  platform/compat/uikit/UIApplication.h
  platform/compat/uikit/UIDevice.h
  platform/compat/uikit/UIImagePickerController.h
  platform/compat/uikit/UIScreen.h
  platform/compat/uikit/UIView.h
  platform/ios/rendering/OXEAGLView.h
  platform/ios/rendering/OXMetalView.h)
foreach(_header ${_host_scripts})
  if(NOT _header IN_LIST _installed)
    message(FATAL_ERROR "A script a host on Linux drives was not installed: ${_header}")
  endif()
endforeach()

# One source per header, each including it alone, generated from the lists: a header that is
# listed but missing from the prefix does not compile.
set(_headers_source ${OVRIX_WORK_DIR}/headers)
set(_checked ${OVRIX_PUBLIC_HEADERS} ${_api_public} ${_host_scripts})
list(REMOVE_DUPLICATES _checked)
set(_units "")
foreach(_header ${_checked})
  string(MAKE_C_IDENTIFIER ${_header} _unit)
  file(WRITE ${_headers_source}/${_unit}.cpp "#include \"${_header}\"\n")
  list(APPEND _units ${_headers_source}/${_unit}.cpp)
endforeach()
set(_units_file ${_headers_source}/units.cmake)
file(WRITE ${_units_file} "set(OVRIX_HEADER_UNITS ${_units})\n")

# A block of the README, as it stands there: the fenced C++ block right below `marker`.
function(extract_readme_block marker output)
  file(READ ${_source_dir}/README.md _readme)
  string(FIND "${_readme}" "${marker}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "README.md has no block marked \"${marker}\"")
  endif()
  string(LENGTH "${marker}" _length)
  math(EXPR _after "${_at} + ${_length}")
  string(SUBSTRING "${_readme}" ${_after} -1 _rest)
  string(FIND "${_rest}" "${marker}" _again)
  if(NOT _again EQUAL -1)
    message(FATAL_ERROR "README.md marks two blocks \"${marker}\"")
  endif()
  string(REGEX MATCH "^[^\n]*\n```cpp\n" _open "${_rest}")
  if(_open STREQUAL "")
    message(FATAL_ERROR "README.md: no C++ block right below \"${marker}\"")
  endif()
  string(LENGTH "${_open}" _open)
  string(SUBSTRING "${_rest}" ${_open} -1 _rest)
  string(FIND "${_rest}" "\n```\n" _close)
  if(_close EQUAL -1)
    message(FATAL_ERROR "README.md: the C++ block below \"${marker}\" is not closed")
  endif()
  math(EXPR _close "${_close} + 1")
  string(SUBSTRING "${_rest}" 0 ${_close} _block)
  file(WRITE ${output} "${_block}")
endfunction()
set(_road_dir ${OVRIX_WORK_DIR}/road)
extract_readme_block("<!-- The package test compiles the code block below as the public API's app" ${_road_dir}/TrackingApp.h)
extract_readme_block("<!-- The package test compiles the code block below as the C++ road" ${_road_dir}/AppRoad.cpp)

run_step(${CMAKE_COMMAND} -S ${OVRIX_CONSUMER_SOURCE} -B ${_build} -G ${OVRIX_GENERATOR}
  -DCMAKE_CXX_COMPILER=${OVRIX_CXX_COMPILER} -DCMAKE_PREFIX_PATH=${_prefix}
  -DOVRIX_APP_ROAD_SOURCE=${_road_dir}/AppRoad.cpp -DOVRIX_API_APP_DIR=${_road_dir}
  -DOVRIX_HEADER_UNITS_FILE=${_units_file})
run_step(${CMAKE_COMMAND} --build ${_build} --parallel 4)
run_step(${_build}/ovrix_api_consumer ${OVRIX_PICTURE})
run_step(${_build}/ovrix_consumer)
