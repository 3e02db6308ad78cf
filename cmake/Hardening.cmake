# Debian's hardening flags for every target of the build: the stack
# protector, _FORTIFY_SOURCE, format-string checks, full RELRO (read-only
# relocations, bound at start-up) and position-independent executables.
#
# The flags come from dpkg-buildflags when it is there (dpkg-dev), so the
# programs are built as Debian builds its own; only the hardening flags are
# taken from it, the optimisation and debug flags stay the build type's.
# Without dpkg-buildflags the same set is used as Debian 12 gives it.
# _FORTIFY_SOURCE needs optimisation, so Debug builds go without it.

set(hardening_compile)
set(hardening_link)
find_program(ZIBREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZIBREL_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ZIBREL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${rc})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-Wl,-z,")
        list(APPEND hardening_link ${flag})
      elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|mbranch-protection|D_FORTIFY_SOURCE|Wformat|Werror=format-security)")
        list(APPEND hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
else()
  set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2)
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
endif()

foreach(flag IN LISTS hardening_compile)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${hardening_link})

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${hardening_compile} ${hardening_link}, PIE")
