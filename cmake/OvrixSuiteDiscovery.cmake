# Read by CTest before it runs the tests: one CTest test per GoogleTest suite of a test
# executable. A test process under the sanitizers takes over a second to start, so one process
# per suite, rather than per test case, keeps the CI run short; a failing suite still names its
# failing cases in its output.
#
# A suite whose cases were all skipped (a comparison library or tool this machine lacks) is
# reported as skipped, not passed: the test main exits with OVRIX_SKIP_EXIT_CODE then
# (tests/support/TestMain.cpp). A failure outranks a skip; one passed case makes it passed.
#
# Expects OVRIX_SUITE_EXE, OVRIX_SUITE_DIR, OVRIX_SUITE_ENV and OVRIX_SUITE_TIMEOUT.
if(NOT EXISTS "${OVRIX_SUITE_EXE}")
  add_test(NOT_BUILT:${OVRIX_SUITE_EXE} "${OVRIX_SUITE_EXE}")
  return()
endif()
execute_process(COMMAND "${OVRIX_SUITE_EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${OVRIX_SUITE_DIR}"
  OUTPUT_VARIABLE _listing
  RESULT_VARIABLE _result
  TIMEOUT 60)
if(NOT _result EQUAL 0)
  add_test(CANNOT_LIST:${OVRIX_SUITE_EXE} "${OVRIX_SUITE_EXE}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" _lines "${_listing}")
foreach(_line IN LISTS _lines)
  # Suite lines start in the first column and end with "." (typed suites add "  # TypeParam").
  if(_line MATCHES "^([^ #][^ ]*)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    add_test("${_suite}" "${OVRIX_SUITE_EXE}" "--gtest_filter=${_suite}.*")
    set_tests_properties("${_suite}" PROPERTIES
      WORKING_DIRECTORY "${OVRIX_SUITE_DIR}"
      ENVIRONMENT "${OVRIX_SUITE_ENV};OVRIX_SKIP_EXIT_CODE=77"
      SKIP_RETURN_CODE 77
      TIMEOUT "${OVRIX_SUITE_TIMEOUT}")
  endif()
endforeach()
