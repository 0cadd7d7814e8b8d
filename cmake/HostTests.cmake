# velmora_add_module_tests(<Name> [EXPECT key=value ...])
# Adds the host checks of one module to ctest: host.<Name>.info (with the expectations),
# .state, .stress, .realtime, .fuzz-state, .bench (a short real-time factor run), .editor
# (under Xvfb, with the editorMin, editorDefault and editorMax expectations; none for a
# module whose expectations say editor=none) and validator.<Name> (Steinberg's validator).
# stateResets=id,... names parameters the module's state load sets back to their defaults by
# design; the state check leaves them at their defaults.
# hostFeeds=midi,sidechain has stress and realtime send MIDI and feed the further inputs (and
# fuzz-state save its real state after some MIDI), for a module that records from them.
# The tests run the built bundle in ${VELMORA_VST3_DIR}, so build before running ctest.

set(VELMORA_FUZZ_STATE_JOBS 4 CACHE STRING "Child processes each fuzz-state test runs at once")
find_program(VELMORA_XVFB_RUN xvfb-run)

# Expectation keys the editor test checks, and the editor command's option for each.
set(VELMORA_EDITOR_EXPECTATIONS editorMin=--expect-min editorDefault=--expect-default editorMax=--expect-max)

# velmora_failing_test_script(NAME MESSAGE OUT_VAR): a script for a test that cannot run here.
function(velmora_failing_test_script name message out_var)
  set(script "${CMAKE_BINARY_DIR}/velmora-missing-${name}.cmake")
  file(WRITE "${script}" "message(FATAL_ERROR \"${message}\")\n")
  set(${out_var} "${script}" PARENT_SCOPE)
endfunction()

function(velmora_add_module_tests name)
  cmake_parse_arguments(arg "" "" "EXPECT" ${ARGN})

  get_property(target GLOBAL PROPERTY VELMORA_TARGET_${name})
  if(NOT target)
    message(FATAL_ERROR "velmora_add_module_tests: ${name} is not an effect added with velmora_add_effect")
  endif()

  set(bundle "${VELMORA_VST3_DIR}/${name}.vst3")
  set(expect_arguments)
  set(editor_arguments)
  set(state_arguments)
  set(feed_arguments)
  set(fuzz_arguments)
  set(has_editor TRUE)
  foreach(expectation IN LISTS arg_EXPECT)
    if(expectation STREQUAL "editor=none")
      set(has_editor FALSE)
      continue()
    endif()
    if(expectation MATCHES "^stateResets=(.*)")
      list(APPEND state_arguments --resets "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(expectation MATCHES "^hostFeeds=(.*)")
      string(REPLACE "," ";" feeds "${CMAKE_MATCH_1}")
      foreach(feed IN LISTS feeds)
        if(NOT feed MATCHES "^(midi|sidechain)$")
          message(FATAL_ERROR "velmora_add_module_tests(${name}): hostFeeds takes midi and sidechain, not \"${feed}\"")
        endif()
        list(APPEND feed_arguments --${feed})
      endforeach()
      if("midi" IN_LIST feeds)
        list(APPEND fuzz_arguments --midi)
      endif()
      continue()
    endif()
    string(REGEX REPLACE "=.*" "" key "${expectation}")
    string(REGEX REPLACE "^[^=]*=" "" value "${expectation}")
    set(editor_option)
    foreach(pair IN LISTS VELMORA_EDITOR_EXPECTATIONS)
      if(pair MATCHES "^${key}=(.*)")
        set(editor_option "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(editor_option)
      list(APPEND editor_arguments ${editor_option} "${value}")
    else()
      list(APPEND expect_arguments --expect "${expectation}")
    endif()
  endforeach()

  # What follows from the processor's own tables (parameters, bypass, editor sizes) is written
  # beside the build by velmora_add_effect.
  set(generated_expectations --expect-file "${CMAKE_BINARY_DIR}/expectations/${name}.txt")

  add_test(NAME host.${name}.info COMMAND velmora-host info "${bundle}" ${generated_expectations} ${expect_arguments})
  add_test(NAME host.${name}.state COMMAND velmora-host state "${bundle}" ${state_arguments})
  add_test(NAME host.${name}.stress COMMAND velmora-host stress "${bundle}" ${feed_arguments})
  add_test(NAME host.${name}.realtime COMMAND velmora-host realtime "${bundle}" ${feed_arguments})
  add_test(NAME host.${name}.fuzz-state
           COMMAND velmora-host fuzz-state "${bundle}" --jobs ${VELMORA_FUZZ_STATE_JOBS} ${fuzz_arguments})
  add_test(NAME host.${name}.bench COMMAND velmora-host bench "${bundle}" --seconds 2 --runs 1)

  if(NOT has_editor)
    # editor=none in the expectations: a module without an editor has no editor test.
  elseif(VELMORA_XVFB_RUN)
    add_test(NAME host.${name}.editor
             COMMAND "${VELMORA_XVFB_RUN}" -a -s "-screen 0 2560x1600x24"
                     $<TARGET_FILE:velmora-host> editor "${bundle}" --seconds 1
                     --snapshot-dir "${CMAKE_BINARY_DIR}/snapshots/host" ${generated_expectations} ${editor_arguments})
  else()
    velmora_failing_test_script(xvfb-run "xvfb-run is not installed: the editor test needs an X server (Debian package xvfb, which ./build.sh installs)" script)
    add_test(NAME host.${name}.editor COMMAND "${CMAKE_COMMAND}" -P "${script}")
  endif()

  if(VELMORA_VALIDATOR)
    add_test(NAME validator.${name} COMMAND "${VELMORA_VALIDATOR}" "${bundle}")
  else()
    velmora_failing_test_script(validator "VELMORA_VALIDATOR is not set: run ./build.sh, or configure with -DVELMORA_VALIDATOR=<Steinberg's validator>" script)
    add_test(NAME validator.${name} COMMAND "${CMAKE_COMMAND}" -P "${script}")
  endif()

  set(tests host.${name}.info host.${name}.state host.${name}.stress host.${name}.realtime
            host.${name}.fuzz-state host.${name}.bench validator.${name})
  if(has_editor)
    list(APPEND tests host.${name}.editor)
    # One editor at a time: each runs an X server, a large window and a second of audio.
    set_tests_properties(host.${name}.editor PROPERTIES RESOURCE_LOCK xvfb)
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "host;${name}" TIMEOUT 300)
  set_tests_properties(host.${name}.fuzz-state PROPERTIES PROCESSORS ${VELMORA_FUZZ_STATE_JOBS})
endfunction()
