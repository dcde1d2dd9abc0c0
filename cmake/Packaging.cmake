# Install rules and packages.
#
#   cmake --install build --prefix DIR     the programs into DIR/bin, manual pages into DIR/share/man/man1,
#                                          the README, the guides for players and authors and the
#                                          JSON Schema of the --json documents into
#                                          DIR/share/doc/kestrane-tools
#   cmake --build build --target package   build/kestrane-tools_<version>_<arch>.deb and
#                                          build/kestrane-tools-<version>-Linux.tar.gz
#   Windows (cross build): build-win/kestrane-tools-<version>-Windows.zip with
#   both .exe files, the README and the guides for players and authors as
#   README.txt, players-guide.txt and authors-guide.txt, and the manual pages
#   as plain text, every text with CR LF line ends and a note on the Windows
#   commands at the top, and the JSON Schema as it stands.
#   Configured with -DKEST_TESTS=OFF, the package target builds the two
#   programs and these texts and nothing else.
include(GNUInstallDirs)

# The texts for players and authors that both kinds of package carry.
set(KEST_DOCS ${CMAKE_CURRENT_LIST_DIR}/../README.md
              ${CMAKE_CURRENT_LIST_DIR}/../doc/players-guide.md
              ${CMAKE_CURRENT_LIST_DIR}/../doc/authors-guide.md)
# The JSON Schema of every --json document, for launchers: shipped byte for byte.
set(KEST_SCHEMA ${CMAKE_CURRENT_LIST_DIR}/../doc/kestrane-tools.schema.json)

if(WIN32)
  # One folder a player unpacks next to the game: the programs and their
  # manuals as text any Windows editor opens, rendered by the build host's groff.
  # No file is named like one a game directory uses: "vesk.txt" is vesk's own
  # input, and a manual unzipped over an author's flag list would replace it.
  install(TARGETS kestmgr vesk RUNTIME DESTINATION .)
  set(KEST_WIN_NOTE ${CMAKE_CURRENT_LIST_DIR}/windows-note.txt)
  set(KEST_WIN_TEXT ${CMAKE_CURRENT_LIST_DIR}/WinText.cmake)
  set(KEST_WIN_TEXTS "")
  foreach(doc ${KEST_DOCS})
    get_filename_component(name ${doc} NAME_WE)
    set(text ${CMAKE_BINARY_DIR}/${name}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DNOTE=${KEST_WIN_NOTE} -DIN=${doc} -DOUT=${text}
              -DVERSION=${PROJECT_VERSION} -P ${KEST_WIN_TEXT}
      DEPENDS ${doc} ${KEST_WIN_NOTE} ${KEST_WIN_TEXT} VERBATIM)
    list(APPEND KEST_WIN_TEXTS ${text})
  endforeach()
  find_program(KEST_GROFF groff)
  if(KEST_GROFF)
    # Left-aligned: a plain-text manual needs no blanks stretched to the margin.
    set(left ${CMAKE_BINARY_DIR}/manual-left.roff)
    file(WRITE ${left} ".ad l\n")
    foreach(page kestmgr vesk)
      set(raw ${CMAKE_BINARY_DIR}/${page}-manual.groff)
      set(text ${CMAKE_BINARY_DIR}/${page}-manual.txt)
      # Overstrike mode (-P-c): bold and italic stay apart, for WinText.cmake to mark.
      add_custom_command(OUTPUT ${text}
        COMMAND ${KEST_GROFF} -man -Tascii -P-c ${left} ${CMAKE_CURRENT_LIST_DIR}/../man/${page}.1 > ${raw}
        COMMAND ${CMAKE_COMMAND} -DNOTE=${KEST_WIN_NOTE} -DIN=${raw} -DOUT=${text} -DVERSION=${PROJECT_VERSION}
                -DMANUAL=ON -P ${KEST_WIN_TEXT}
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../man/${page}.1 ${KEST_WIN_NOTE} ${KEST_WIN_TEXT} VERBATIM)
      list(APPEND KEST_WIN_TEXTS ${text})
    endforeach()
  else()
    message(WARNING "groff not found: the Windows package goes without its manuals (Debian: groff-base)")
  endif()
  add_custom_target(windows_texts ALL DEPENDS ${KEST_WIN_TEXTS})
  install(FILES ${KEST_WIN_TEXTS} ${KEST_SCHEMA} DESTINATION .)
else()
  install(TARGETS kestmgr vesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/kestmgr.1 ${CMAKE_CURRENT_LIST_DIR}/../man/vesk.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KEST_DOCS} ${KEST_SCHEMA} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane-tools)
endif()

set(CPACK_PACKAGE_NAME "kestrane-tools")
set(CPACK_PACKAGE_VENDOR "Kestrane mission tools")
set(CPACK_PACKAGE_CONTACT "Kestrane mission tools maintainers <kestrane-tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mission manager and flag-list compiler for the game Kestrane")
set(CPACK_PACKAGE_DESCRIPTION
  "kestmgr keeps the player's callsign, switches the game directory between the stock and the custom mission set and installs user-made missions from an install list. vesk compiles a list of flag names into the flag chunk file the game reads.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The C and C++ runtime the programs link against, found by dpkg-shlibdeps;
# libarchive, which kestmgr loads only for a pack in an archive other than
# .zip, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KEST_LIBARCHIVE_NAME MATCHES "^libarchive\\.so\\.([0-9]+)$")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive${CMAKE_MATCH_1}")
endif()

include(CPack)
