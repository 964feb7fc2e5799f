# vyx_module(<name> [DEPS ...]): the static library vyx_<name> from every .cpp/.c under the
# calling folder. A module names the modules and dep:: targets it uses.
function(vyx_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A sub-folder with its own CMakeLists.txt is a module of its own (src/CMakeLists.txt adds
  # it): its sources are not this module's.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${ndir}/")
  endforeach()
  if(srcs)
    add_library(vyx_${name} STATIC ${srcs})
    target_link_libraries(vyx_${name} PUBLIC vyx_base ${M_DEPS})
  else()
    add_library(vyx_${name} INTERFACE)
    target_link_libraries(vyx_${name} INTERFACE vyx_base ${M_DEPS})
  endif()
endfunction()

# vyx_test(<name> [DEPS ...]): the GoogleTest executable test_<name> from the .cpp files of the
# calling folder, registered with CTest test by test.
function(vyx_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} vyx_testkit GTest::gtest_main GTest::gmock)
  # CTest starts the executable once per test. Linked at a fixed address, it has no relocations
  # of its own to apply at each start (under the sanitizers some two million, tens of megabytes);
  # the objects are the same position-independent ones as the program's.
  target_link_options(test_${name} PRIVATE -no-pie)
  # Fixtures made by side programs are shared by the test processes of this build folder
  # (tests/testkit/fixture_cache.hpp).
  # The list of tests is read when CTest starts, not after each link: a build then runs no test
  # executable (under the sanitizers a listing is a full start of the instrumented program), a
  # relink that the next test run does not reach costs nothing, and CTest lists an executable
  # again only when it is newer than its last list.
  #
  # Under the sanitizers, one CTest test per test suite (cmake/gtest_suites.cmake).
  if(VYX_SANITIZE)
    vyx_suite_tests(test_${name} TIMEOUT 1200 ENVIRONMENT VYX_TEST_FIXTURE_CACHE=${CMAKE_BINARY_DIR}/fixtures)
  else()
    gtest_discover_tests(test_${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT VYX_TEST_FIXTURE_CACHE=${CMAKE_BINARY_DIR}/fixtures)
  endif()
endfunction()

# vyx_display_test(<name> <target> <filter>): the cases of the test executable <target> that
# need an X display (they skip without one) run again as the test <name> under an Xvfb server of
# their own (tests/xvfb_run.sh), so that a run without a display still runs them.
function(vyx_display_test name target filter)
  find_program(VYX_XVFB Xvfb)
  if(NOT VYX_XVFB)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:${target}> --gtest_filter=${filter})
  # A display case waits for real windows and other programs (xdotool, xclip); instrumented, the
  # folder chooser's three cases alone took two minutes on a busy machine.
  set(timeout 180)
  set(env VYX_TEST_FIXTURE_CACHE=${CMAKE_BINARY_DIR}/fixtures)
  if(VYX_SANITIZE)
    set(timeout 600)
    # Opening the display probes GLX; Mesa's software driver then matches its configuration's
    # program patterns with regexec, which under the sanitizers' regexec wrapper waits forever on
    # a lock for some executables (test_t_edit, test_t_paste, test_t_pasteboard did, every time).
    # The cases need no GL.
    list(APPEND env GDK_GL=disable)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()
