# libebur128 compiled from Debian's source package as a static library of the suite's own, so
# the loudness meter can reach the library's internal state. The library's translation unit is
# compiled through effects/metering/loudness/Ebur128StateAccess.c, which adds the meter's peak,
# filter and full resets and its short-term test beside it; the sources stay untouched.
set(VELMORA_EBUR128_DIR "" CACHE PATH "libebur128 source tree (prepared by build.sh)")
if(NOT EXISTS "${VELMORA_EBUR128_DIR}/ebur128/ebur128.c")
  message(FATAL_ERROR "VELMORA_EBUR128_DIR does not hold libebur128's sources; run ./build.sh")
endif()

set(velmora_ebur128_access "${CMAKE_SOURCE_DIR}/effects/metering/loudness/Ebur128StateAccess.c")
add_library(velmora_ebur128 STATIC "${velmora_ebur128_access}")
set_source_files_properties("${velmora_ebur128_access}" PROPERTIES
  OBJECT_DEPENDS "${VELMORA_EBUR128_DIR}/ebur128/ebur128.c")
target_include_directories(velmora_ebur128 PUBLIC "${VELMORA_EBUR128_DIR}/ebur128"
                                                  "${CMAKE_SOURCE_DIR}/effects/metering/loudness")
target_include_directories(velmora_ebur128 PRIVATE "${VELMORA_EBUR128_DIR}/ebur128/queue")
if(NOT WIN32)
  target_link_libraries(velmora_ebur128 PRIVATE m)
endif()
set_target_properties(velmora_ebur128 PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
