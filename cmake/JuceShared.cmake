# JUCE's modules are interface libraries whose sources compile into every target that links
# them. The suite compiles them once instead: the module sources move into two static
# libraries (one for the plug-ins, one with VST3 hosting for the test host) and the module
# targets keep only their include paths, definitions and system libraries.

set(VELMORA_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_formats juce_audio_processors juce_dsp juce_cryptography)

set(velmora_juce_sources)
foreach(module IN LISTS VELMORA_JUCE_MODULES)
  get_target_property(sources ${module} INTERFACE_SOURCES)
  if(sources)
    list(APPEND velmora_juce_sources ${sources})
  endif()
  set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
endforeach()

set(VELMORA_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Debian's JUCE links the system's Ogg Vorbis, PNG, JPEG and zlib instead of bundled copies.
set(velmora_codecs)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
  set(velmora_codecs PkgConfig::VELMORA_CODECS)
endif()

function(velmora_make_juce_library target)
  add_library(${target} STATIC ${velmora_juce_sources})
  target_link_libraries(${target}
    PUBLIC
      juce::juce_audio_processors juce::juce_audio_formats juce::juce_dsp juce::juce_gui_extra juce::juce_cryptography
      ${velmora_codecs}
    PRIVATE
      juce::juce_recommended_config_flags)
  target_compile_definitions(${target} PUBLIC ${VELMORA_JUCE_DEFINITIONS} ${ARGN})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

velmora_make_juce_library(velmora_juce JUCE_PLUGINHOST_VST3=0)
velmora_make_juce_library(velmora_juce_host JUCE_PLUGINHOST_VST3=1)
