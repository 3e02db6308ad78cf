# The Windows release, `cpack -G ZIP` in a Windows build:
# zibrel-<version>-win64.zip or -win32.zip, holding the programs (the test
# door zibrel-fakedoor.exe among them), the licence, README-windows.txt, the
# per-node wrapper zibrel-node1.cmd it shows and the example DOORS.INI, with
# Windows line endings.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZIBREL_WINDOWS_FLAVOUR win64)
else()
  set(ZIBREL_WINDOWS_FLAVOUR win32)
endif()
install(TARGETS ${ZIBREL_INSTALLED_PROGRAMS} RUNTIME DESTINATION .)

# A text file of the release, its lines ended with CR LF.
function(zibrel_windows_text source destination)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/release/${destination} "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/release/${destination} DESTINATION .)
endfunction()
zibrel_windows_text(${PROJECT_SOURCE_DIR}/windows/README-windows.txt README-windows.txt)
zibrel_windows_text(${PROJECT_SOURCE_DIR}/windows/zibrel-node1.cmd zibrel-node1.cmd)
zibrel_windows_text(${PROJECT_SOURCE_DIR}/examples/DOORS.INI DOORS.INI)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  zibrel_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zibrel)
set(CPACK_PACKAGE_VERSION ${ZIBREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Zibrel maintainers <zibrel@example.org>")
set(CPACK_SYSTEM_NAME ${ZIBREL_WINDOWS_FLAVOUR})
set(CPACK_STRIP_FILES ON)
include(CPack)
