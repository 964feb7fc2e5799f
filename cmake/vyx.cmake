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
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit TIMEOUT 300)
endfunction()
