# The module: its sources once as a static library (linked into the tests),
# and the shared module zevizivevodar.so that exports the 68 entry points.
file(GLOB QZ_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/base/*.cpp
  ${CMAKE_SOURCE_DIR}/core/*.cpp
  ${CMAKE_SOURCE_DIR}/device/*.cpp
  ${CMAKE_SOURCE_DIR}/slots/*.cpp
  ${CMAKE_SOURCE_DIR}/sessions/*.cpp
  ${CMAKE_SOURCE_DIR}/objects/*.cpp
  ${CMAKE_SOURCE_DIR}/storage/*.cpp
  ${CMAKE_SOURCE_DIR}/mechanisms/*.cpp)
list(FILTER QZ_MODULE_SOURCES EXCLUDE REGEX ".*/core/exports\\.cpp$")
# One platform layer per build.
if(WIN32)
  list(FILTER QZ_MODULE_SOURCES EXCLUDE REGEX ".*/base/[a-z_]*posix\\.cpp$")
else()
  list(FILTER QZ_MODULE_SOURCES EXCLUDE REGEX ".*/base/[a-z_]*windows\\.cpp$")
endif()

add_library(qz_internals STATIC ${QZ_MODULE_SOURCES})
target_include_directories(qz_internals PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(qz_internals PRIVATE -fno-exceptions -fvisibility=hidden)
# Only the Cryptoki header of p11-kit is used; the module never links p11-kit.
target_include_directories(qz_internals PUBLIC ${P11KIT_INCLUDE_DIRS})
target_link_libraries(qz_internals PUBLIC OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
# The version C_GetInfo reports is the project's own (its major and minor
# numbers; CK_VERSION has no third one).
target_compile_definitions(qz_internals PRIVATE QZ_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  QZ_VERSION_MINOR=${PROJECT_VERSION_MINOR})
# The module's own build: on Windows its Cryptoki functions are the DLL's
# exports (base/cryptoki.h).
target_compile_definitions(qz_internals PUBLIC QZ_MODULE_BUILD)

if(WIN32)
  # zevizivevodar.dll: the 68 functions exported undecorated by the .def
  # file and nothing else; the C++ and threads run-times linked in, so that
  # the DLL needs only Windows' own libraries beside it.
  add_library(zevizivevodar MODULE ${CMAKE_SOURCE_DIR}/core/exports.cpp ${CMAKE_SOURCE_DIR}/core/exports.def)
  set_target_properties(zevizivevodar PROPERTIES PREFIX "")
  target_compile_options(zevizivevodar PRIVATE -fno-exceptions)
  target_link_libraries(zevizivevodar PRIVATE qz_internals)
  target_link_options(zevizivevodar PRIVATE -static ${QZ_SHARED_LINK_NO_UNDEFINED})
  return()
endif()

add_library(zevizivevodar MODULE ${CMAKE_SOURCE_DIR}/core/exports.cpp)
set_target_properties(zevizivevodar PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/core/exports.map)
target_compile_options(zevizivevodar PRIVATE -fno-exceptions)
target_link_libraries(zevizivevodar PRIVATE qz_internals)
target_link_options(zevizivevodar PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/core/exports.map ${QZ_SHARED_LINK_NO_UNDEFINED}
  # The table's pointers are the module's own functions, whatever else the
  # process has loaded under the same names.
  -Wl,-Bsymbolic)
