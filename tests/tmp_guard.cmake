# The tests' temporary folder (their TMPDIR): emptied before the first test
# (MODE=empty), and after the last (MODE=check) it must be empty again, or
# the run fails naming what a test left behind.
# Usage: cmake -DTMP=folder -DMODE=empty|check -P tmp_guard.cmake
if(MODE STREQUAL "empty")
  file(REMOVE_RECURSE "${TMP}")
  file(MAKE_DIRECTORY "${TMP}")
elseif(MODE STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true "${TMP}/*" "${TMP}/.*")
  if(left)
    message(FATAL_ERROR "tests left behind in their temporary folder: ${left}")
  endif()
else()
  message(FATAL_ERROR "MODE is empty or check")
endif()
