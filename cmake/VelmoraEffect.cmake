# velmora_add_effect(NAME PROCESSOR class [TARGET target] SOURCES ... [LIBRARIES ...])
# Adds one VST3 module; its codes, sub-category and version come from the product table.
# The bundle lands in ${CMAKE_BINARY_DIR}/VST3/NAME.vst3 and the effect's own code is also
# available as the static library <target>_code for unit tests.
set(VELMORA_VST3_DIR "${CMAKE_BINARY_DIR}/VST3")
set_property(GLOBAL PROPERTY VELMORA_EFFECTS "")

function(velmora_add_effect name)
  cmake_parse_arguments(arg "" "TARGET;PROCESSOR;HEADER" "SOURCES;LIBRARIES" ${ARGN})
  velmora_product_info("${name}" code categories version)
  set(target "${arg_TARGET}")
  if(NOT target)
    string(REGEX REPLACE "[^A-Za-z0-9]" "" target "${name}")
  endif()

  juce_add_plugin(${target}
    PRODUCT_NAME "${name}"
    COMPANY_NAME "${VELMORA_VENDOR}"
    BUNDLE_ID "com.velmora.${target}"
    PLUGIN_MANUFACTURER_CODE "${VELMORA_MANUFACTURER_CODE}"
    PLUGIN_CODE "${code}"
    VERSION "${version}"
    FORMATS VST3
    VST3_CATEGORIES ${categories}
    VST3_AUTO_MANIFEST FALSE
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD TRUE
    VST3_COPY_DIR "${VELMORA_VST3_DIR}")

  # The effect's code without the plug-in client, for tests that drive the processor directly.
  add_library(${target}_code STATIC ${arg_SOURCES})
  target_link_libraries(${target}_code PUBLIC velmora_frame velmora_juce ${arg_LIBRARIES})
  target_include_directories(${target}_code PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target}_code PUBLIC VELMORA_PRODUCT_NAME="${name}")

  # The module's entry point lives outside <target>_code so tests may link several effects.
  if(NOT arg_HEADER)
    set(arg_HEADER "Processor.h")
  endif()
  set(entry "${CMAKE_CURRENT_BINARY_DIR}/${target}Entry.cpp")
  file(WRITE "${entry}.in" "#include \"${arg_HEADER}\"\n\njuce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()\n{\n    return new ${arg_PROCESSOR}();\n}\n")
  configure_file("${entry}.in" "${entry}" COPYONLY)
  target_sources(${target} PRIVATE "${entry}")
  target_link_libraries(${target} PRIVATE ${target}_code)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Debian's JUCE drops its bundled codecs: a missing system library must fail the link,
    # not the host's load.
    target_link_options(${target}_VST3 PRIVATE "-Wl,--no-undefined")
  endif()

  set_property(GLOBAL APPEND PROPERTY VELMORA_EFFECTS "${name}")
  set_property(GLOBAL PROPERTY VELMORA_TARGET_${name} "${target}")
endfunction()

# velmora_add_subdirectories(): adds every immediate subdirectory that has a CMakeLists.txt,
# so a new effect (or its tests) only needs its own folder.
function(velmora_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
