# What the Windows toolchain files (mingw-w64-i686.cmake,
# mingw-w64-x86_64.cmake) share: Debian's MinGW-w64 compilers of the target
# QZ_MINGW_PREFIX, with posix threads.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QZ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QZ_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QZ_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the toolchain's own root and from the
# cross-built dependencies (QZ_WIN32_DEPS), never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
