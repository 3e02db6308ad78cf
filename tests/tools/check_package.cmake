# Builds the Debian package with CPack into a directory of its own and checks
# it: with dpkg-deb, that it holds every expected file under /usr and not the
# test door; with readelf, that each program is a position-independent
# executable with full RELRO, built with the stack protector and without
# .comment and .note sections, and, when FORTIFIED is set, that at least one
# calls fortified functions; and, when lintian is installed, that lintian
# finds no error and no warning.
#   cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DEXPECTED="bin/zibrel;..."
#         -DPROGRAMS="zibrel;..." [-DREADELF=<readelf> [-DFORTIFIED=1]] [-DLINTIAN=<lintian>]
#         -P check_package.cmake
set(out ${BUILD_DIR}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${out}
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${log}")
endif()
file(GLOB debs ${out}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${out}, found: ${debs}")
endif()
execute_process(COMMAND dpkg-deb -c ${debs} RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c failed: ${err}")
endif()
foreach(file IN LISTS EXPECTED)
  string(REGEX MATCH " \\./usr/${file}\n" found "${listing}")
  if(NOT found)
    message(FATAL_ERROR "${debs} lacks /usr/${file}; it holds:\n${listing}")
  endif()
endforeach()
if(listing MATCHES "zibrel-fakedoor")
  message(FATAL_ERROR "the test door zibrel-fakedoor must not be packaged:\n${listing}")
endif()
if(NOT listing MATCHES "root/root")
  message(FATAL_ERROR "the package's files must belong to root:\n${listing}")
endif()
message(STATUS "${debs} holds: ${EXPECTED}")

# The programs as packaged.
set(tree ${out}/tree)
execute_process(COMMAND dpkg-deb -x ${debs} ${tree} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed: ${err}")
endif()
if(READELF)
  set(fortified "")
  foreach(program IN LISTS PROGRAMS)
    set(binary ${tree}/usr/bin/${program})
    execute_process(COMMAND ${READELF} -W --file-header --program-headers --section-headers
                            --dynamic --dyn-syms ${binary}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE elf ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "readelf failed on ${binary}: ${err}")
    endif()
    if(NOT elf MATCHES "Type: +DYN")
      message(FATAL_ERROR "${program} is not a position-independent executable")
    endif()
    if(NOT elf MATCHES "GNU_RELRO" OR NOT elf MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
      message(FATAL_ERROR "${program} lacks full RELRO (GNU_RELRO and BIND_NOW)")
    endif()
    if(NOT elf MATCHES "__stack_chk_fail")
      message(FATAL_ERROR "${program} is not built with the stack protector")
    endif()
    if(elf MATCHES "__[a-z]+_chk@")
      string(APPEND fortified " ${program}")
    endif()
    if(elf MATCHES "\\] \\.comment " OR elf MATCHES "\\] \\.note ")
      message(FATAL_ERROR "${program} keeps a .comment or .note section:\n${elf}")
    endif()
  endforeach()
  if(FORTIFIED AND fortified STREQUAL "")
    message(FATAL_ERROR "no packaged program calls a fortified function: is _FORTIFY_SOURCE set?")
  endif()
  message(STATUS "PIE, full RELRO, stack protector, no .comment/.note; fortified calls in:${fortified}")
endif()

if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning ${debs}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE tags ERROR_VARIABLE err)
  string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" bad "${tags}")
  if(NOT rc EQUAL 0 OR bad)
    message(FATAL_ERROR "lintian (exit ${rc}):\n${tags}${err}")
  endif()
  message(STATUS "lintian: no error, no warning\n${tags}")
else()
  message(STATUS "lintian is not installed (tools/install-deps.sh --dev): not run")
endif()
