# What the two mingw-w64 toolchain files share: Debian's cross compilers
# of the POSIX-thread flavour (for std::thread) for ZIBREL_MINGW_ARCH, and
# wine as the emulator the tests run under, through Debian's own loader
# ZIBREL_WINE_LOADER for that word size, called directly: it works whichever
# of wine32 and wine64 are installed. Set WINEPREFIX to the prefix the tests
# should use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZIBREL_MINGW_ARCH})
set(triple ${ZIBREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_STRIP /usr/bin/${triple}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${ZIBREL_WINE_LOADER})
