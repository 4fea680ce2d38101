# Installs the built SDK into a fresh prefix, then configures, builds and runs a small program
# that finds it with find_package(Ovrix), as an application outside the tree would.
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
run_step(${CMAKE_COMMAND} -S ${OVRIX_CONSUMER_SOURCE} -B ${_build} -G ${OVRIX_GENERATOR}
  -DCMAKE_CXX_COMPILER=${OVRIX_CXX_COMPILER} -DCMAKE_PREFIX_PATH=${_prefix})
run_step(${CMAKE_COMMAND} --build ${_build})
run_step(${_build}/ovrix_consumer)
