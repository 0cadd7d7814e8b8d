# libebur128 compiled from Debian's source package as a static library of the suite's own, so
# the loudness meter can reach the library's internal state. The library's translation unit is
# compiled through frame/loudness/Ebur128StateAccess.c, which adds the meter's peak,
# filter and full resets and its short-term test beside it. The sources stay untouched: a copy
# in the build tree takes cmake/patches/ebur128-*.patch (faster filter, true-peak and gating
# kernels, same results).
set(VELMORA_EBUR128_DIR "" CACHE PATH "libebur128 source tree (prepared by build.sh)")
if(NOT EXISTS "${VELMORA_EBUR128_DIR}/ebur128/ebur128.c")
  message(FATAL_ERROR "VELMORA_EBUR128_DIR does not hold libebur128's sources; run ./build.sh")
endif()

find_program(VELMORA_PATCH patch REQUIRED)
set(velmora_ebur128_patched "${CMAKE_BINARY_DIR}/ebur128-patched")
set(velmora_ebur128_work "${CMAKE_BINARY_DIR}/ebur128-patch-work")
file(GLOB velmora_ebur128_patches "${CMAKE_SOURCE_DIR}/cmake/patches/ebur128-*.patch")
list(SORT velmora_ebur128_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${VELMORA_EBUR128_DIR}/ebur128/ebur128.c" ${velmora_ebur128_patches})
file(REMOVE_RECURSE "${velmora_ebur128_work}")
file(COPY "${VELMORA_EBUR128_DIR}/ebur128/ebur128.c" DESTINATION "${velmora_ebur128_work}/ebur128")
foreach(p IN LISTS velmora_ebur128_patches)
  execute_process(COMMAND "${VELMORA_PATCH}" -p1 --forward --quiet -i "${p}"
                  WORKING_DIRECTORY "${velmora_ebur128_work}" RESULT_VARIABLE patch_result)
  if(NOT patch_result EQUAL 0)
    message(FATAL_ERROR "${p} does not apply to libebur128")
  endif()
endforeach()
# Copied only when the patched text changed, so a re-configure does not rebuild the library.
configure_file("${velmora_ebur128_work}/ebur128/ebur128.c" "${velmora_ebur128_patched}/ebur128/ebur128.c" COPYONLY)

set(velmora_ebur128_access "${CMAKE_SOURCE_DIR}/frame/loudness/Ebur128StateAccess.c")
add_library(velmora_ebur128 STATIC "${velmora_ebur128_access}")
set_source_files_properties("${velmora_ebur128_access}" PROPERTIES
  OBJECT_DEPENDS "${velmora_ebur128_patched}/ebur128/ebur128.c")
target_include_directories(velmora_ebur128 PUBLIC "${VELMORA_EBUR128_DIR}/ebur128"
                                                  "${CMAKE_SOURCE_DIR}/frame/loudness")
target_include_directories(velmora_ebur128 BEFORE PRIVATE "${velmora_ebur128_patched}/ebur128")
target_include_directories(velmora_ebur128 PRIVATE "${VELMORA_EBUR128_DIR}/ebur128/queue")
if(NOT WIN32)
  target_link_libraries(velmora_ebur128 PRIVATE m)
endif()
set_target_properties(velmora_ebur128 PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
