# vyx_unity_batches(): the unity batches of every target of this tree, written by us rather than
# by CMake. CMake 3.25 writes each batch as #include lines with the sources' absolute paths, so a
# second clone of the same commit has different batch files and the compiler cache finds their
# objects only after preprocessing every batch again (1-2 s each). Our batches name each source
# by its path from the top of the tree (found through an -iquote of it), the same in every clone,
# so the cache finds them from the files' hashes alone.
#
# The batches are CMake's in all else: the same file names in the same folders and the same
# sources sharing a unit: per target and language, in the target's source order,
# VYX_UNITY_BATCH to a batch unless the target sets UNITY_BUILD_BATCH_SIZE (a source with a
# UNITY_GROUP only with its group), leaving out what CMake leaves out (a source with
# SKIP_UNITY_BUILD_INCLUSION, with compile options, definitions or include folders of its own, a
# generated source). A target opts out with the property UNITY_BUILD OFF.
#
# Called once, at the end of the top-level CMakeLists.txt, when every target exists.

function(_vyx_unity_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vyx_unity_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether <src> of <target> (an absolute path) may share a unit with its neighbours.
function(_vyx_unity_joinable target src out)
  set(${out} FALSE PARENT_SCOPE)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${src}" NORMALIZE in_tree)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${src}" NORMALIZE in_build)
  if(NOT in_tree OR in_build)
    return()
  endif()
  foreach(prop GENERATED HEADER_FILE_ONLY SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS
               COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value "${src}" TARGET_DIRECTORY ${target} ${prop})
    if(value AND NOT value STREQUAL "NOTFOUND")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# The UNITY_GROUP of <src> of <target>, or "-" for none.
function(_vyx_unity_group target src out)
  get_source_file_property(group "${src}" TARGET_DIRECTORY ${target} UNITY_GROUP)
  if(NOT group OR group STREQUAL "NOTFOUND")
    set(group "-")
  endif()
  set(${out} "${group}" PARENT_SCOPE)
endfunction()

function(_vyx_unity_write file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  # Written only when it changes, so that a re-run of CMake rebuilds nothing.
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()

function(_vyx_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(tdir ${target} SOURCE_DIR)
  get_target_property(tbin ${target} BINARY_DIR)
  set(batch_dir "${tbin}/CMakeFiles/${target}.dir/Unity")
  # A target may set a batch size of its own (CMake's UNITY_BUILD_BATCH_SIZE); 0 or unset is
  # VYX_UNITY_BATCH.
  get_target_property(batch_size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT batch_size)
    set(batch_size ${VYX_UNITY_BATCH})
  endif()
  foreach(lang CXX C)
    if(lang STREQUAL "CXX")
      set(ext_re "\\.(cpp|cc|cxx)$")
      set(suffix cxx)
    else()
      set(ext_re "\\.c$")
      set(suffix c)
    endif()
    set(joined "")
    foreach(src IN LISTS srcs)
      if(src MATCHES "\\$<" OR NOT src MATCHES "${ext_re}")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${tdir} NORMALIZE OUTPUT_VARIABLE abs)
      _vyx_unity_joinable(${target} "${abs}" ok)
      if(ok)
        list(APPEND joined "${abs}")
      endif()
    endforeach()
    # Sources with a UNITY_GROUP share batches only with their group (after the ungrouped
    # ones): a unit that calls a large library (WebKitGTK) stays apart from the small helpers
    # beside it, so that an executable needing only those does not link the library.
    set(groups "")
    foreach(abs IN LISTS joined)
      _vyx_unity_group(${target} "${abs}" group)
      list(APPEND groups "${group}")
    endforeach()
    set(group_order "-")
    foreach(group IN LISTS groups)
      if(NOT group STREQUAL "-" AND NOT group IN_LIST group_order)
        list(APPEND group_order "${group}")
      endif()
    endforeach()
    set(batch 0)
    set(batches "")
    foreach(wanted IN LISTS group_order)
      set(members "")
      foreach(abs group IN ZIP_LISTS joined groups)
        if(group STREQUAL wanted)
          list(APPEND members "${abs}")
        endif()
      endforeach()
      list(LENGTH members count)
      set(index 0)
      set(content "")
      foreach(abs IN LISTS members)
        cmake_path(RELATIVE_PATH abs BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE rel)
        string(APPEND content "#include \"${rel}\"\n\n")
        math(EXPR index "${index} + 1")
        math(EXPR in_batch "${index} % ${batch_size}")
        if(in_batch EQUAL 0 OR index EQUAL count)
          set(file "${batch_dir}/unity_${batch}_${suffix}.${suffix}")
          _vyx_unity_write("${file}" "/* batch of cmake/unity.cmake */\n\n${content}")
          list(APPEND batches "${file}")
          set(content "")
          math(EXPR batch "${batch} + 1")
        endif()
      endforeach()
    endforeach()
    if(joined)
      set_source_files_properties(${joined} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE ${batches})
      set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES
                                  COMPILE_OPTIONS "-iquote;${PROJECT_SOURCE_DIR}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()

function(vyx_unity_batches)
  _vyx_unity_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    _vyx_unity_target(${target})
  endforeach()
endfunction()
