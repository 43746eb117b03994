# `make package` (cpack -G DEB): a Debian package with both programs, the help
# document, the desktop entry, the icon and the manual pages.
include(GNUInstallDirs)

# cpack installs what is built without building everything again first:
# `make package` builds before it packs, and the package test stays quick.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUORREL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorrel)

# Manual pages, compressed as Debian keeps them.
set(quorrel_man_outputs)
foreach(page quorrel.1 quorrel-cli.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND quorrel_man_outputs ${output})
endforeach()
add_custom_target(quorrel_man_pages ALL DEPENDS ${quorrel_man_outputs})
install(FILES ${quorrel_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION ${QUORREL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorrel developers")
set(CPACK_PACKAGE_CONTACT "The Quorrel developers <quorrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps pictures private: encrypts them under a key, hides text in them")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Quorrel encrypts the pixels of a picture under a key text, so that it turns into\n"
       "noise while it stays a normal image file, and decrypts it back byte for byte. It\n"
       "hides a short text in the low bits of the pixels, reads it back and wipes it. The\n"
       "desktop program quorrel and the command-line program quorrel-cli run the same engine.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan does not find them: the windowing
# system's platform plugins and the SVG support of the icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
