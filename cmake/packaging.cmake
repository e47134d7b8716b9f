# The Debian package: `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr makes zevizivevodar_<version>_<arch>.deb of
# what cmake/install.cmake installs. Its dependencies come from
# dpkg-shlibdeps (package dpkg-dev); it has no maintainer scripts and puts
# nothing outside /usr (the settings file is optional; its example is in the
# documentation).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zevizivevodar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: the package's version is QZ_DEBIAN_VERSION, that of
# its changelog.Debian.gz (cmake/install.cmake).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QZ_DEBIAN_RELEASE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${QZ_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PKCS#11 module for SKF (GM/T 0016) crypto tokens")
# The long description; CPack puts the summary line before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zevizivevodar.so is a PKCS#11 (Cryptoki 2.20) provider module for crypto
tokens whose device library implements the SKF interface of GM/T 0016:
PIN login, the token's certificates, RSA keys and data files as PKCS#11
objects, RSA signing, RSA and SM2 key generation, SM1 and SM3.

The package also holds libsoftskf.so, a software SKF token that is the
module's default device, and the softskf command that manages its tokens.
p11-kit finds the module through its module file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "p11-kit, opensc")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime)

# The module file and the example settings name the paths of the configured
# prefix; a package made from a build for another prefix would name paths
# that the package does not install.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack-check-prefix.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")\n"
  "  message(FATAL_ERROR \"packaging: configure with -DCMAKE_INSTALL_PREFIX=\${CPACK_PACKAGING_INSTALL_PREFIX} \"\n"
  "    \"(this build's prefix is ${CMAKE_INSTALL_PREFIX})\")\n"
  "endif()\n")

include(CPack)
