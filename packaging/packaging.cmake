# Installation into a prefix, and the Debian package that cpack makes of it.
include(GNUInstallDirs)

install(TARGETS gleaner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/gleaner.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(GLEANER_MAINTAINER "gleaner developers <gleaner@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gleaner)
set(CPACK_PACKAGE_VENDOR "the gleaner developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract the files of a FAT12 volume found inside a raw image")
# Lines of at most 80 columns, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "gleaner recovers the files of a FAT12 volume buried somewhere inside a raw"
  "image, such as the dump of a camera's flash card or a floppy disk. It finds"
  "the volume by itself, with no offset and no partition table, reports the"
  "volume's geometry, and writes every file of the root directory into the"
  "current directory under its short 8.3 name. It writes only bytes read from"
  "the image and says which files a damaged image leaves incomplete.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLEANER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_tidy.cmake")
include(CPack)
