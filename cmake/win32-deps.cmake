# The libraries of the Windows builds, from the prefix that
# tools/windows-deps.sh builds for the architecture (static libcrypto,
# SQLite, GoogleTest and GoogleMock for i686- or x86_64-w64-mingw32):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQZ_WIN32_DEPS="$(bash tools/windows-deps.sh --arch x86_64 | tail -1)"
# Defines the targets the Linux build gets from find_package:
# OpenSSL::Crypto, SQLite::SQLite3, GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main and Threads::Threads, and
# P11KIT_INCLUDE_DIRS, the build machine's folder of the Cryptoki header.

set(QZ_WIN32_DEPS "" CACHE PATH "Prefix of the cross-built Windows libraries (tools/windows-deps.sh)")
if(NOT QZ_WIN32_DEPS OR NOT EXISTS "${QZ_WIN32_DEPS}/.complete")
  message(FATAL_ERROR "QZ_WIN32_DEPS must name a finished prefix of tools/windows-deps.sh "
    "(-DQZ_WIN32_DEPS=\"$(bash tools/windows-deps.sh | tail -1)\"); it is '${QZ_WIN32_DEPS}'")
endif()

function(qz_win32_static_library target file)
  if(NOT EXISTS "${QZ_WIN32_DEPS}/lib/${file}")
    message(FATAL_ERROR "${QZ_WIN32_DEPS}/lib/${file} is missing")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${QZ_WIN32_DEPS}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${QZ_WIN32_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# The static runtime: what is built here needs no DLL beside Windows' own.
# winpthread (std::thread and std::mutex of the posix-threads compilers)
# goes in statically too.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads)
if(NOT TARGET Threads::Threads)
  add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)
  set_target_properties(Threads::Threads PROPERTIES INTERFACE_LINK_LIBRARIES pthread)
endif()
add_link_options(-static -static-libgcc -static-libstdc++)

# libcrypto calls Winsock (BIO sockets), the certificate store (where it
# is built with the CAPI engine), CryptoAPI's random source,
# the event log (advapi32) and the window station / message box of its
# error reporting (user32).
qz_win32_static_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 advapi32 user32)
qz_win32_static_library(SQLite::SQLite3 libsqlite3.a)

if(QZ_BUILD_TESTS)
  qz_win32_static_library(GTest::gtest libgtest.a Threads::Threads)
  qz_win32_static_library(GTest::gtest_main libgtest_main.a GTest::gtest)
  qz_win32_static_library(GTest::gmock libgmock.a GTest::gtest)
  qz_win32_static_library(GTest::gmock_main libgmock_main.a GTest::gmock)
  # What find_package(GTest) gives on Linux, for the tests' own lists.
  add_library(GTest::GTest ALIAS GTest::gtest)
  add_library(GTest::Main ALIAS GTest::gtest_main)
endif()

# Only the Cryptoki header of the build machine's p11-kit is used (it is
# plain C declarations, the same for every platform); never a library.
find_path(P11KIT_INCLUDE_DIR p11-kit/pkcs11.h PATHS /usr/include/p11-kit-1 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT P11KIT_INCLUDE_DIR)
  message(FATAL_ERROR "p11-kit/pkcs11.h not found in /usr/include/p11-kit-1 (package libp11-kit-dev)")
endif()
set(P11KIT_INCLUDE_DIRS "${P11KIT_INCLUDE_DIR}")
