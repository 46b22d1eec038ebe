# Runs a reference check with its reference there and missing, with and
# without references required, and a unittest module whose cases skip.
# Usage: cmake -DRNG_TEST=program -DPYTHON=python -DSOURCE=dir -P missing_reference.cmake
function(expect_exit want)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc STREQUAL want)
    message(FATAL_ERROR "${ARGN}\nended with ${rc}, not ${want}:\n${out}")
  endif()
endfunction()

set(check ${RNG_TEST} --gtest_filter=Rng.MatchesIndependentImplementation)
set(env ${CMAKE_COMMAND} -E env KVD_SOURCE_DIR=${SOURCE})
expect_exit(0 ${env} KVD_PYTHON=${PYTHON} KVD_REQUIRE_REFERENCES=1 ${check})
expect_exit(77 ${env} KVD_PYTHON=/nonexistent/python3 KVD_REQUIRE_REFERENCES=0 ${check})
expect_exit(1 ${env} KVD_PYTHON=/nonexistent/python3 KVD_REQUIRE_REFERENCES=1 ${check})
# The window tests skip without a display.
expect_exit(77 ${env} --unset=DISPLAY KVD_KAVELUND=/nonexistent KVD_E2E_ROMS=/nonexistent
  ${PYTHON} ${SOURCE}/tests/e2e/host_e2e_test.py window_test)
