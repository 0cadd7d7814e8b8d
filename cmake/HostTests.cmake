# velmora_add_module_tests(<Name> [EXPECT key=value ...])
# Adds the host checks of one module to ctest: host.<Name>.info (with the expectations),
# .state, .stress, .realtime, .fuzz-state, and validator.<Name> (Steinberg's validator).
# The tests run the built bundle in ${VELMORA_VST3_DIR}, so build before running ctest.

set(VELMORA_FUZZ_STATE_JOBS 4 CACHE STRING "Child processes each fuzz-state test runs at once")

function(velmora_add_module_tests name)
  cmake_parse_arguments(arg "" "" "EXPECT" ${ARGN})

  get_property(target GLOBAL PROPERTY VELMORA_TARGET_${name})
  if(NOT target)
    message(FATAL_ERROR "velmora_add_module_tests: ${name} is not an effect added with velmora_add_effect")
  endif()

  set(bundle "${VELMORA_VST3_DIR}/${name}.vst3")
  set(expect_arguments)
  foreach(expectation IN LISTS arg_EXPECT)
    list(APPEND expect_arguments --expect "${expectation}")
  endforeach()

  add_test(NAME host.${name}.info COMMAND velmora-host info "${bundle}" ${expect_arguments})
  add_test(NAME host.${name}.state COMMAND velmora-host state "${bundle}")
  add_test(NAME host.${name}.stress COMMAND velmora-host stress "${bundle}")
  add_test(NAME host.${name}.realtime COMMAND velmora-host realtime "${bundle}")
  add_test(NAME host.${name}.fuzz-state
           COMMAND velmora-host fuzz-state "${bundle}" --jobs ${VELMORA_FUZZ_STATE_JOBS})

  if(VELMORA_VALIDATOR)
    add_test(NAME validator.${name} COMMAND "${VELMORA_VALIDATOR}" "${bundle}")
  else()
    set(script "${CMAKE_BINARY_DIR}/velmora-missing-validator.cmake")
    file(WRITE "${script}" "message(FATAL_ERROR \"VELMORA_VALIDATOR is not set: run ./build.sh, or configure with -DVELMORA_VALIDATOR=<Steinberg's validator>\")\n")
    add_test(NAME validator.${name} COMMAND "${CMAKE_COMMAND}" -P "${script}")
  endif()

  set(tests host.${name}.info host.${name}.state host.${name}.stress host.${name}.realtime
            host.${name}.fuzz-state validator.${name})
  set_tests_properties(${tests} PROPERTIES LABELS "host;${name}" TIMEOUT 300)
  set_tests_properties(host.${name}.fuzz-state PROPERTIES PROCESSORS ${VELMORA_FUZZ_STATE_JOBS})
endfunction()
