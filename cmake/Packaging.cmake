# Install rules and packages.
#
#   cmake --install build --prefix DIR     the programs into DIR/bin, manual pages into DIR/share/man/man1
#   cmake --build build --target package   build/kestrane-tools_<version>_<arch>.deb and
#                                          build/kestrane-tools-<version>-Linux.tar.gz
include(GNUInstallDirs)

install(TARGETS kestmgr vesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/kestmgr.1 ${CMAKE_CURRENT_LIST_DIR}/../man/vesk.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane-tools)

set(CPACK_PACKAGE_NAME "kestrane-tools")
set(CPACK_PACKAGE_VENDOR "Kestrane mission tools")
set(CPACK_PACKAGE_CONTACT "Kestrane mission tools maintainers <kestrane-tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mission manager and flag-list compiler for the game Kestrane")
set(CPACK_PACKAGE_DESCRIPTION
  "kestmgr keeps the player's callsign, switches the game directory between the stock and the custom mission set and installs user-made missions from an install list. vesk compiles a list of flag names into the flag chunk file the game reads.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The C and C++ runtime the programs link against, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
