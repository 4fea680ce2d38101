# Unity builds by folder: the sources of one folder of a target are compiled together, in
# batches of at most OVRIX_UNITY_BATCH_SIZE files, so the headers they share (the standard
# library, GoogleTest, TooN, Eigen) are parsed and their inline functions compiled once per batch
# instead of once per file. A batch is named after its folder (unity_<folder>_<n>_cxx.cxx under
# the target's CMakeFiles/<target>.dir/Unity/), so a build error or a slow step points to the
# folder.
#
# A new source joins its folder's batch without a CMake edit. Files of a batch share one
# translation unit, so two of them must not define the same name at namespace scope, anonymous
# namespaces and `static` included: a "redefinition of ..." error naming two files of one folder
# is such a collision. Give one of the names a more specific name; where a file cannot join (it
# includes itself again, defines macros that leak, or compiles so long on its own that its
# batch-mates would wait for it after every edit), add it to OVRIX_UNITY_EXCLUDED below with its
# reason. -DOVRIX_UNITY_BUILD=OFF compiles every file on its own.
option(OVRIX_UNITY_BUILD "Compile each folder's sources in batches" ON)
set(OVRIX_UNITY_BATCH_SIZE 8 CACHE STRING "Most sources of one folder compiled as one unit")

# Sources compiled on their own, as paths from the repository root, each with its reason. (A file
# that defines HWY_TARGET_INCLUDE needs no entry: Highway compiles it once per instruction set by
# including it again through hwy/foreach_target.h, so it is always compiled on its own.)
set(OVRIX_UNITY_EXCLUDED
  # Each takes several times longer than any other file: batched, every edit of a neighbour
  # would recompile them too, and the last batch of a build would wait for them.
  engine/geometry/EfficientPnP.cpp
  engine/optimization/SchurComplementSolver.cpp
)

# Puts the target's sources into batches by folder (see above). Batches are drawn from the given
# sources when there are any: a target built from some of them then compiles each batch's share,
# and no two files meet in a batch that do not meet in the full build.
function(ovrix_unity_build target)
  if(NOT OVRIX_UNITY_BUILD)
    return()
  endif()
  set(_sources ${ARGN})
  if(NOT _sources)
    get_target_property(_sources ${target} SOURCES)
  endif()
  set(_folders)
  foreach(_source IN LISTS _sources)
    if(NOT _source MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
    set(_self_including)
    if(EXISTS ${_source})
      file(STRINGS ${_source} _self_including REGEX "^#define HWY_TARGET_INCLUDE" LIMIT_COUNT 1)
    endif()
    if(_relative MATCHES "^\\.\\./" OR _relative IN_LIST OVRIX_UNITY_EXCLUDED OR _self_including)
      set_source_files_properties(${_source} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(_folder ${_relative} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${_folder}" _key)
    list(APPEND _folders ${_key})
    list(APPEND _members_${_key} ${_source})
  endforeach()
  list(REMOVE_DUPLICATES _folders)
  foreach(_key IN LISTS _folders)
    list(SORT _members_${_key})
    list(LENGTH _members_${_key} _count)
    if(_count EQUAL 1)
      # A batch of one would only rename the object file.
      set_source_files_properties(${_members_${_key}} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    # Batches of a folder are of even size: 9 files make 5 + 4, not 8 + 1.
    math(EXPR _batches "(${_count} + ${OVRIX_UNITY_BATCH_SIZE} - 1) / ${OVRIX_UNITY_BATCH_SIZE}")
    math(EXPR _per_batch "(${_count} + ${_batches} - 1) / ${_batches}")
    set(_index 0)
    foreach(_source IN LISTS _members_${_key})
      math(EXPR _batch "${_index} / ${_per_batch}")
      set_source_files_properties(${_source} TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${_key}_${_batch}")
      math(EXPR _index "${_index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes a batch's sources for headers, and a class in a source file holding a member of
  # that file's anonymous namespace for a header fault.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()
