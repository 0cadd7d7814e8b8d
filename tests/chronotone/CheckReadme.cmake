# cmake -DHOST=<velmora-host> -DBUNDLE=<Chronotone.vst3> -DREADME=<README.md> -DSOURCES=<chronotone folder> -P CheckReadme.cmake
# Fails unless the README's paragraph on Chronotone in a plain host gives the parameter counts the
# host tool reads from the module and quotes only texts the module shows (its parameter and choice
# names, or string literals of its sources).
execute_process(COMMAND "${HOST}" info "${BUNDLE}" OUTPUT_VARIABLE info RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${HOST} info could not read ${BUNDLE}")
endif()

file(READ "${README}" readme)
string(FIND "${readme}" "- Chronotone has no ARA binding" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no paragraph starting \"- Chronotone has no ARA binding\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 paragraph)
string(FIND "${paragraph}" "\n" end)
string(SUBSTRING "${paragraph}" 0 ${end} paragraph)

# 2080 -> "2,080".
function(with_thousands value out_var)
  if(value LESS 1000)
    set(${out_var} "${value}" PARENT_SCOPE)
    return()
  endif()
  math(EXPR high "${value} / 1000")
  math(EXPR low "${value} % 1000 + 1000")
  string(SUBSTRING "${low}" 1 3 low)
  set(${out_var} "${high},${low}" PARENT_SCOPE)
endfunction()

# Parameter rows: "  [index] id ..."; JUCE's MIDI controller parameters are named "MIDI CC <channel>|<number>",
# the region settings have the ids "pitch.*" and "align.*".
string(REGEX MATCHALL "\n  \\[[0-9]+\\] [^\n]*" rows "${info}")
string(REGEX MATCHALL "\n  \\[[0-9]+\\] [^\n]*\"MIDI CC [0-9]+\\|[0-9]+\"" controllers "${info}")
string(REGEX MATCHALL "\n  \\[[0-9]+\\] (pitch|align)\\.[^\n]*" regions "${info}")
list(LENGTH rows total)
list(LENGTH controllers controllerCount)
list(LENGTH regions regionCount)
math(EXPR ownCount "${total} - ${controllerCount} - ${regionCount}")
message(STATUS "The module shows ${total} parameters: ${ownCount} of its own, ${regionCount} region settings, ${controllerCount} MIDI CC")

set(words zero one two three four five six seven eight nine ten)
list(GET words ${ownCount} ownWord)
with_thousands(${total} totalText)
with_thousands(${controllerCount} controllerText)
set(failures)
foreach(claim "${totalText} parameters" "its own ${ownWord} (" "${regionCount} region settings" "${controllerText} \"MIDI CC\" parameters")
  string(FIND "${paragraph}" "${claim}" at)
  if(at EQUAL -1)
    list(APPEND failures "the README does not say '${claim}'")
  endif()
endforeach()

file(GLOB_RECURSE files "${SOURCES}/*.cpp" "${SOURCES}/*.h")
set(sources)
foreach(file IN LISTS files)
  file(READ "${file}" text)
  string(APPEND sources "${text}")
endforeach()

string(REGEX MATCHALL "\"[^\"]+\"" quotes "${paragraph}")
foreach(quote IN LISTS quotes)
  # A quote may end a string literal's text early (a literal that goes on with "\n", a name with a number after it).
  string(REGEX REPLACE "\"$" "" opening "${quote}")
  string(FIND "${info}" "${opening}" inInfo)
  string(FIND "${sources}" "${opening}" inSources)
  if(inInfo EQUAL -1 AND inSources EQUAL -1)
    list(APPEND failures "the README quotes ${quote}, which the module does not show")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "README.md's paragraph on Chronotone:\n  ${failures}")
endif()
