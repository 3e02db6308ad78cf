# The wrapper script, the door batch file and the door permissions file
# under examples/ are the README's code blocks (```sh, ```bat and ```ini),
# byte for byte; the batch file has
# the DOS line ends CR LF, and only those; and .ci/run runs the README's
# test command.
#   cmake -DROOT=<source dir> -P check_examples.cmake
file(READ ${ROOT}/README.md readme)
foreach(pair "sh;zibrel-node1" "bat;MYDOOR.BAT" "ini;DOORS.INI")
  list(GET pair 0 lang)
  list(GET pair 1 name)
  string(FIND "${readme}" "\n```${lang}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "README.md has no ```${lang} block")
  endif()
  string(LENGTH "\n```${lang}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  file(READ ${ROOT}/examples/${name} example)
  if(lang STREQUAL "bat")
    # file(READ) drops carriage returns as text; the bytes tell the line ends.
    file(READ ${ROOT}/examples/${name} hex HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
    string(REPLACE "0d 0a " "" bytes "${bytes}")
    if(bytes MATCHES "(^| )(0d|0a) ")
      message(FATAL_ERROR "examples/${name} has a line not ended by CR LF")
    endif()
    if(NOT hex MATCHES "0d0a$")
      message(FATAL_ERROR "examples/${name} does not end with CR LF")
    endif()
  endif()
  if(NOT example STREQUAL block)
    message(FATAL_ERROR "examples/${name} differs from the README's ```${lang} block:\n"
                        "--- README.md\n${block}--- examples/${name}\n${example}")
  endif()
  message(STATUS "examples/${name} is the README's ```${lang} block")
endforeach()

# .ci/run runs the README's test command as it stands there.
string(REGEX MATCH "\n    (tools/install-deps.sh [^\n]*ctest [^\n]*)\n" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "README.md shows no test command (tools/install-deps.sh ... ctest ...)")
endif()
set(command "${CMAKE_MATCH_1}")
file(READ ${ROOT}/.ci/run ci)
string(FIND "${ci}" "${command}" at)
if(at LESS 0)
  message(FATAL_ERROR ".ci/run does not run the README's test command:\n  ${command}")
endif()
message(STATUS ".ci/run runs the README's test command")
