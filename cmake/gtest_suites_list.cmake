# Run by CTest when it starts (see gtest_suites.cmake): adds one test per test suite of
# VYX_SUITE_EXE, from the list of its cases, listed again only when the executable is newer.
if(NOT EXISTS "${VYX_SUITE_EXE}")
  add_test(${VYX_SUITE_TARGET}_NOT_BUILT ${VYX_SUITE_TARGET}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS "${VYX_SUITE_LIST}" OR NOT "${VYX_SUITE_LIST}" IS_NEWER_THAN "${VYX_SUITE_EXE}"
   OR NOT "${VYX_SUITE_LIST}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${VYX_SUITE_LIST}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}")
  execute_process(COMMAND "${VYX_SUITE_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${VYX_SUITE_DIR}" TIMEOUT 120
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    # Listed again at the next start; meanwhile the listing is the one test, failing where tests
    # fail, with the executable's own words.
    add_test([==[${VYX_SUITE_TARGET}_NOT_LISTED]==] [==[${VYX_SUITE_EXE}]==] --gtest_list_tests)
    set_tests_properties([==[${VYX_SUITE_TARGET}_NOT_LISTED]==] PROPERTIES LABELS unit
                         WORKING_DIRECTORY [==[${VYX_SUITE_DIR}]==])
    return()
  endif()
  # A suite is a line that does not start with a space: "Suite." or "Prefix/Suite.  # TypeParam…".
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${VYX_SUITE_TARGET}:${suite}")
      string(APPEND script "add_test([==[${name}]==] [==[${VYX_SUITE_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS unit"
                           " WORKING_DIRECTORY [==[${VYX_SUITE_DIR}]==]"
                           " TIMEOUT [==[${VYX_SUITE_TIMEOUT}]==]"
                           " ENVIRONMENT [==[${VYX_SUITE_ENVIRONMENT}]==])\n")
    endif()
  endforeach()
  file(WRITE "${VYX_SUITE_LIST}" "${script}")
endif()
include("${VYX_SUITE_LIST}")
include("${CMAKE_CURRENT_LIST_DIR}/gtest_suites_costs.cmake")
