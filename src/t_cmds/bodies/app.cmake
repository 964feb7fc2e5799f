# The application facts fixed when the program is built (get_package_info, get_build_time).
list(APPEND t_cmds_deps vyx_t_config vyx_t_utils vyx_t_image)

set(VYX_PACKAGE_AUTHORS "The Vyx developers" CACHE STRING "Authors of the program, separated by ':'")
set(VYX_PACKAGE_REPOSITORY "" CACHE STRING "Source repository address shown in the about box")
set(VYX_PACKAGE_LICENSE "" CACHE STRING "Licence of the program")
set(VYX_PACKAGE_HOMEPAGE "" CACHE STRING "Home page of the program")
find_package(Git QUIET)
set(vyx_commit_hash "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE vyx_commit_hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE vyx_git_rc)
  if(NOT vyx_git_rc EQUAL 0)
    set(vyx_commit_hash "")
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(vyx_build_time $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP vyx_build_time "%s" UTC)
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/bodies/app.cpp PROPERTIES COMPILE_DEFINITIONS
  "VYX_COMMIT_HASH=\"${vyx_commit_hash}\";VYX_BUILD_TIME=${vyx_build_time};VYX_PACKAGE_AUTHORS=\"${VYX_PACKAGE_AUTHORS}\";VYX_PACKAGE_REPOSITORY=\"${VYX_PACKAGE_REPOSITORY}\";VYX_PACKAGE_LICENSE=\"${VYX_PACKAGE_LICENSE}\";VYX_PACKAGE_HOMEPAGE=\"${VYX_PACKAGE_HOMEPAGE}\"")
