# The module: its sources once as a static library (linked into the tests),
# and the shared module zevizivevodar.so that exports the 68 entry points.
file(GLOB QZ_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*.cpp
  ${CMAKE_SOURCE_DIR}/device/*.cpp
  ${CMAKE_SOURCE_DIR}/slots/*.cpp
  ${CMAKE_SOURCE_DIR}/sessions/*.cpp
  ${CMAKE_SOURCE_DIR}/objects/*.cpp
  ${CMAKE_SOURCE_DIR}/storage/*.cpp
  ${CMAKE_SOURCE_DIR}/mechanisms/*.cpp)
list(FILTER QZ_MODULE_SOURCES EXCLUDE REGEX ".*/core/exports\\.cpp$")

add_library(qz_internals STATIC ${QZ_MODULE_SOURCES})
target_include_directories(qz_internals PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(qz_internals PRIVATE -fno-exceptions -fvisibility=hidden)
target_link_libraries(qz_internals PUBLIC PkgConfig::P11KIT OpenSSL::Crypto ${CMAKE_DL_LIBS}
  Threads::Threads)

add_library(zevizivevodar MODULE ${CMAKE_SOURCE_DIR}/core/exports.cpp)
set_target_properties(zevizivevodar PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/core/exports.map)
target_compile_options(zevizivevodar PRIVATE -fno-exceptions)
target_link_libraries(zevizivevodar PRIVATE qz_internals)
target_link_options(zevizivevodar PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/core/exports.map -Wl,--no-undefined)
