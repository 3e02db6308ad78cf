# Cross-building the Windows programs (x86_64) with Debian's mingw-w64.
set(ZIBREL_MINGW_ARCH x86_64)
set(ZIBREL_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
