# What `cmake --install` puts where, in the layout of a Debian system:
#   <libdir>/pkcs11/zevizivevodar.so   the module, with libsoftskf.so beside it
#                                      (the module's default device library is
#                                      the one in its own directory)
#   bin/softskf                        the software device's command (it links
#                                      the store code statically: no RPATH)
#   share/man/man1/softskf.1.gz        its man page
#   share/p11-kit/modules/zevizivevodar.module
#                                      p11-kit's module file, naming the
#                                      module's installed path
#   share/lintian/overrides/zevizivevodar  lintian's overrides for the package
#   share/doc/zevizivevodar/           README.md, copyright, changelog.Debian.gz,
#                                      examples/qz-pkcs11.conf and
#                                      examples/openssl-pkcs1.cnf
# Everything goes in the one component "runtime"; the tests and benchmarks
# have no install rules.
include(GNUInstallDirs)

# PKCS#11 modules live in the multiarch library directory (where p11-kit and
# ssh-agent look for them) whatever the prefix: GNUInstallDirs gives
# lib/<multiarch> only for the prefix /usr, so other prefixes get it here.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(QZ_PKCS11DIR_DEFAULT "lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkcs11")
else()
  set(QZ_PKCS11DIR_DEFAULT "${CMAKE_INSTALL_LIBDIR}/pkcs11")
endif()
set(QZ_INSTALL_PKCS11DIR "${QZ_PKCS11DIR_DEFAULT}" CACHE PATH
  "Where the module and the software device library are installed, below the prefix")
set(QZ_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/zevizivevodar")

install(TARGETS zevizivevodar LIBRARY DESTINATION ${QZ_INSTALL_PKCS11DIR} COMPONENT runtime)

if(TARGET softskf AND TARGET softskf_cli)
  install(TARGETS softskf LIBRARY DESTINATION ${QZ_INSTALL_PKCS11DIR} COMPONENT runtime)
  install(TARGETS softskf_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

  # The man page compressed, as Debian keeps man pages.
  set(QZ_MAN_PAGE ${CMAKE_BINARY_DIR}/man/softskf.1)
  add_custom_command(OUTPUT ${QZ_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/softskf/softskf.1 ${QZ_MAN_PAGE}
    COMMAND gzip -9nf ${QZ_MAN_PAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/softskf/softskf.1 VERBATIM)
  add_custom_target(softskf_man_page ALL DEPENDS ${QZ_MAN_PAGE}.gz)
  install(FILES ${QZ_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# The module file names the module by its absolute installed path.
set(QZ_INSTALLED_MODULE "${CMAKE_INSTALL_PREFIX}/${QZ_INSTALL_PKCS11DIR}/zevizivevodar.so")
configure_file(${CMAKE_SOURCE_DIR}/packaging/zevizivevodar.module.in
  ${CMAKE_BINARY_DIR}/packaging/zevizivevodar.module @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zevizivevodar.module
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/p11-kit/modules COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${QZ_INSTALL_DOCDIR} COMPONENT runtime)

# The Debian changelog, compressed as Debian keeps it: one entry, of the
# package's version (the project's, with the Debian revision).
set(QZ_DEBIAN_RELEASE 1)
set(QZ_DEBIAN_VERSION "${PROJECT_VERSION}-${QZ_DEBIAN_RELEASE}")
set(QZ_DEBIAN_MAINTAINER "zevizivevodar developers <zevizivevodar@example.org>")
set(QZ_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${QZ_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${QZ_CHANGELOG}.gz
  COMMAND gzip -9nkf ${QZ_CHANGELOG}
  DEPENDS ${QZ_CHANGELOG} VERBATIM)
add_custom_target(qz_debian_changelog ALL DEPENDS ${QZ_CHANGELOG}.gz)
install(FILES ${QZ_CHANGELOG}.gz DESTINATION ${QZ_INSTALL_DOCDIR} COMPONENT runtime)
# What lintian is told about the package (the file is named as the package).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME zevizivevodar COMPONENT runtime)
# The example settings file: every key, commented out, with its default.
set(QZ_INSTALLED_SOFTSKF "${CMAKE_INSTALL_PREFIX}/${QZ_INSTALL_PKCS11DIR}/libsoftskf.so")
configure_file(${CMAKE_SOURCE_DIR}/packaging/qz-pkcs11.conf.in
  ${CMAKE_BINARY_DIR}/packaging/qz-pkcs11.conf @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qz-pkcs11.conf ${CMAKE_SOURCE_DIR}/tools/openssl-pkcs1.cnf
  DESTINATION ${QZ_INSTALL_DOCDIR}/examples COMPONENT runtime)
