# velmora_add_effect(NAME PROCESSOR class [TARGET target] [HEADER header] [NO_CONFORMANCE] [MIDI_INPUT]
#                    [KEYBOARD_FOCUS] SOURCES ... [LIBRARIES ...])
# Adds one VST3 module; its codes, sub-category and version come from the product table.
# The bundle lands in ${CMAKE_BINARY_DIR}/VST3/NAME.vst3 and the effect's own code is also
# available as the static library <target>_code for unit tests, which include its headers by
# their path from the source root ("effects/<family>/<effect>/Processor.h"). The host checks'
# expectations that follow from the processor (parameters, bypass, editor sizes) are written
# to ${CMAKE_BINARY_DIR}/expectations/NAME.txt by a small program built beside the module.
# Every effect runs the frame's conformance tests (tests/frame/Conformance.h) unless it says
# NO_CONFORMANCE (a processor of its own design that does not hold the frame's core).
# MIDI_INPUT gives the module a MIDI input (JUCE's VST3 client then also offers its 16 x 130
# "MIDI CC" parameters, through which a host sends controllers); KEYBOARD_FOCUS lets the editor
# take keyboard focus in the host's window. Both are off unless named.
set(VELMORA_VST3_DIR "${CMAKE_BINARY_DIR}/VST3")
set_property(GLOBAL PROPERTY VELMORA_EFFECTS "")

function(velmora_add_effect name)
  cmake_parse_arguments(arg "NO_CONFORMANCE;MIDI_INPUT;KEYBOARD_FOCUS" "TARGET;PROCESSOR;HEADER" "SOURCES;LIBRARIES" ${ARGN})
  velmora_product_info("${name}" code categories version)
  set(target "${arg_TARGET}")
  if(NOT target)
    string(REGEX REPLACE "[^A-Za-z0-9]" "" target "${name}")
  endif()

  set(midi_input FALSE)
  if(arg_MIDI_INPUT)
    set(midi_input TRUE)
  endif()
  set(keyboard_focus FALSE)
  if(arg_KEYBOARD_FOCUS)
    set(keyboard_focus TRUE)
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
    NEEDS_MIDI_INPUT ${midi_input}
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS ${keyboard_focus}
    COPY_PLUGIN_AFTER_BUILD TRUE
    VST3_COPY_DIR "${VELMORA_VST3_DIR}")

  # The effect's code without the plug-in client, for tests that drive the processor directly.
  add_library(${target}_code STATIC ${arg_SOURCES})
  target_link_libraries(${target}_code PUBLIC velmora_frame velmora_juce ${arg_LIBRARIES})

  # The module's entry point lives outside <target>_code so tests may link several effects.
  if(NOT arg_HEADER)
    set(arg_HEADER "Processor.h")
  endif()
  set(entry "${CMAKE_CURRENT_BINARY_DIR}/${target}Entry.cpp")
  file(RELATIVE_PATH header_path "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${arg_HEADER}")
  file(WRITE "${entry}.in" "#include \"${header_path}\"\n\njuce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()\n{\n    return new ${arg_PROCESSOR}();\n}\n")
  configure_file("${entry}.in" "${entry}" COPYONLY)
  target_sources(${target} PRIVATE "${entry}")
  target_link_libraries(${target} PRIVATE ${target}_code)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Debian's JUCE drops its bundled codecs: a missing system library must fail the link,
    # not the host's load.
    target_link_options(${target}_VST3 PRIVATE "-Wl,--no-undefined")
  endif()

  # The expectations that follow from the processor's own tables.
  set(printer_source "${CMAKE_CURRENT_BINARY_DIR}/${target}Expectations.cpp")
  file(WRITE "${printer_source}.in"
    "#include \"${header_path}\"\n#include \"frame/HostExpectations.h\"\n\n"
    "int main()\n{\n    return Frame::printHostExpectations<${arg_PROCESSOR}>();\n}\n")
  configure_file("${printer_source}.in" "${printer_source}" COPYONLY)
  add_executable(${target}_expectations "${printer_source}")
  target_link_libraries(${target}_expectations PRIVATE ${target}_code)
  set(expectations "${CMAKE_BINARY_DIR}/expectations/${name}.txt")
  add_custom_command(OUTPUT "${expectations}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/expectations"
    COMMAND ${target}_expectations > "${expectations}"
    DEPENDS ${target}_expectations
    COMMENT "Host expectations of ${name}")
  add_custom_target(${target}_expectations_file ALL DEPENDS "${expectations}")

  set_property(GLOBAL APPEND PROPERTY VELMORA_EFFECTS "${name}")
  set_property(GLOBAL PROPERTY VELMORA_TARGET_${name} "${target}")
  set_property(GLOBAL PROPERTY VELMORA_PROCESSOR_${name} "${arg_PROCESSOR}")
  set_property(GLOBAL PROPERTY VELMORA_HEADER_${name} "${header_path}")
  if(arg_NO_CONFORMANCE)
    set_property(GLOBAL PROPERTY VELMORA_CONFORMANCE_${name} FALSE)
  else()
    set_property(GLOBAL PROPERTY VELMORA_CONFORMANCE_${name} TRUE)
  endif()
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

# velmora_add_library(NAME SOURCES ... [LIBRARIES ...]): one static library of an effect that is
# split into several (for example a model, an engine and an editor). Its headers are included by
# their path from the source root; it links the frame, JUCE and the given libraries.
function(velmora_add_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC velmora_frame velmora_juce ${arg_LIBRARIES})
endfunction()
