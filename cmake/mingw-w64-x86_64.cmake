# Cross build of the 64-bit Windows DLL with Debian's MinGW-w64 toolchain
# (posix threads): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QZ_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Test programs run under 64-bit Wine (Debian's `wine` starts the 32-bit
# loader).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
