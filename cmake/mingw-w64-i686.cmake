# Cross-building the Windows programs (i686) with Debian's mingw-w64.
set(ZIBREL_MINGW_ARCH i686)
set(ZIBREL_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
