# vyx_suite_tests(<target> [ENVIRONMENT ...]): registers the GoogleTest executable <target> with
# CTest one test per test suite (every case of the suite in one process, `--gtest_filter=Suite.*`)
# instead of one per case. The sanitizer build uses it: an instrumented test process costs about
# 0.6 CPU-s to start and end before it runs a case, which over a thousand cases was as much as
# the cases themselves. Each case still runs, in the same order as in a whole run of the
# executable; the default build keeps one process per case.
#
# Like gtest_discover_tests' PRE_TEST mode, the suites are listed when CTest starts, and again
# only when the executable is newer than its list.
function(vyx_suite_tests target)
  cmake_parse_arguments(S "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  string(CONCAT content
    "set(VYX_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])\n"
    "set(VYX_SUITE_TARGET [==[${target}]==])\n"
    "set(VYX_SUITE_LIST [==[${base}_tests.cmake]==])\n"
    "set(VYX_SUITE_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(VYX_SUITE_TIMEOUT [==[${S_TIMEOUT}]==])\n"
    "set(VYX_SUITE_ENVIRONMENT [==[${S_ENVIRONMENT}]==])\n"
    "include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites_list.cmake]==])\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
