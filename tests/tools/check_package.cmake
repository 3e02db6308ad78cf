# Builds the Debian package with CPack into a directory of its own and checks
# it: with dpkg-deb, that it holds every expected file under /usr, and the
# example scripts with their run bit, and that it suggests bash-completion,
# which loads the tools' completion; with readelf, that each program is a
# position-independent executable with full RELRO, built with the stack
# protector and without .comment and .note sections, and, when FORTIFIED is
# set, that at least one calls fortified functions; when lintian is
# installed, that lintian finds no error and no warning; and that the tour
# runs from the package's files alone, as a sysop runs it after
# `dpkg -i`: the installed script, with the installed programs on the PATH.
#   cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DEXPECTED="bin/zibrel;..."
#         -DSCRIPTS="share/doc/zibrel/examples/run-sample-node.sh;..."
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
foreach(file IN LISTS SCRIPTS)
  string(REGEX MATCH "\n-rwxr-xr-x [^\n]* \\./usr/${file}\n" found "\n${listing}")
  if(NOT found)
    message(FATAL_ERROR "${debs} lacks the script /usr/${file} with mode 0755; it holds:\n${listing}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb -f ${debs} Suggests RESULT_VARIABLE rc OUTPUT_VARIABLE suggests ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT suggests MATCHES "(^|, )bash-completion(,|\n|$)")
  message(FATAL_ERROR "${debs} does not suggest bash-completion (Suggests: ${suggests}${err})")
endif()
if(NOT listing MATCHES "root/root")
  message(FATAL_ERROR "the package's files must belong to root:\n${listing}")
endif()
message(STATUS "${debs} holds: ${EXPECTED}; executable: ${SCRIPTS}")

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

# The tour from the package as installed: no build directory, the programs
# found on the PATH, the node written under TMPDIR.
set(tour_dir ${out}/tour)
file(MAKE_DIRECTORY ${tour_dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${tree}/usr/bin:/usr/bin:/bin TMPDIR=${tour_dir}
                        ${tree}/usr/share/doc/zibrel/examples/run-sample-node.sh
                WORKING_DIRECTORY ${tour_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE tour ERROR_VARIABLE tour)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the packaged tour failed (exit ${rc}):\n${tour}")
endif()
foreach(step "The programs: ${tree}/usr/bin (on the PATH)" "\n$ zibrel-fakedoor --city" "\n$ zibrel /R\n"
             ":: Done. The node stays in ${tour_dir}/zibrel-tour.")
  string(FIND "${tour}" "${step}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the packaged tour does not show \"${step}\":\n${tour}")
  endif()
endforeach()
file(GLOB node_users ${tour_dir}/zibrel-tour.*/sample-node/USERS.SYS)
if(NOT node_users)
  message(FATAL_ERROR "the packaged tour left no sample node with a USERS.SYS under ${tour_dir}:\n${tour}")
endif()
message(STATUS "the tour runs from the package's own files, programs from the PATH")
