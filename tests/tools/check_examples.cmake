# The wrapper script, the door batch file, the door permissions file and the
# journal's logrotate stanza under examples/ are the README's code blocks
# (```sh, ```bat, ```ini and ```logrotate), byte for byte; the batch file has
# the DOS line ends CR LF, and only those; the Windows ZIP's per-node wrapper
# windows/zibrel-node1.cmd is the block README-windows.txt shows after naming
# it; and .ci/run runs the README's test command.
#   cmake -DROOT=<source dir> -P check_examples.cmake
file(READ ${ROOT}/README.md readme)
foreach(pair "sh;zibrel-node1" "bat;MYDOOR.BAT" "ini;DOORS.INI" "logrotate;zibrel.logrotate")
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

# The wrapper is the indented block after "as zibrel-node1.cmd" in
# README-windows.txt, without its indent (both files get CR LF in the ZIP).
file(READ ${ROOT}/windows/README-windows.txt windows_readme)
string(FIND "${windows_readme}" "as zibrel-node1.cmd" at)
if(at LESS 0)
  message(FATAL_ERROR "windows/README-windows.txt does not show zibrel-node1.cmd")
endif()
string(SUBSTRING "${windows_readme}" ${at} -1 rest)
string(FIND "${rest}" "\n\n" start)
math(EXPR start "${start} + 2")
string(SUBSTRING "${rest}" ${start} -1 rest)
string(FIND "${rest}" "\n\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} block)
string(REGEX REPLACE "(^|\n)    " "\\1" block "${block}")
file(READ ${ROOT}/windows/zibrel-node1.cmd wrapper)
if(NOT wrapper STREQUAL block)
  message(FATAL_ERROR "windows/zibrel-node1.cmd differs from README-windows.txt's block:\n"
                      "--- README-windows.txt\n${block}--- windows/zibrel-node1.cmd\n${wrapper}")
endif()
message(STATUS "windows/zibrel-node1.cmd is README-windows.txt's block")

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
