# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian package that CPack
# builds from the same rules (`make deb`).
#
# Laid out by GNUInstallDirs under the install prefix:
#   bin/quillmark
#   share/applications/quillmark.desktop
#   share/metainfo/io.github.quillmark.Quillmark.metainfo.xml
#   share/icons/hicolor/NxN/apps/quillmark.png (N = 16 32 48 64 128 256)
#   share/icons/hicolor/scalable/apps/quillmark.svg
#   share/man/man1/quillmark.1
include(GNUInstallDirs)

set(QM_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/data/quillmark.desktop)
set(QM_METAINFO_FILE ${PROJECT_SOURCE_DIR}/data/io.github.quillmark.Quillmark.metainfo.xml)
set(QM_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/quillmark.1)
set(QM_ICON_SIZES 16 32 48 64 128 256)

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QM_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QM_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS QM_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icons/quillmark-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quillmark.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/quillmark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QM_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: quillmark_VERSION_ARCH.deb in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmark developers")
set(CPACK_PACKAGE_CONTACT "Quillmark developers <quillmark@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidies the names of the files in a folder")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's dependencies are those of the program's shared libraries,
# as dpkg-shlibdeps works them out.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Open Document hands the file to xdg-open where it is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
# The summary above becomes the first line; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quillmark lists the plain files of one folder in name order. The selected
files can be renamed in one go (every ASCII letter to upper case or to lower
case, or every occurrence of a text replaced by another), the current file
renamed by hand or opened with the desktop's default application, and the
selected files deleted after a confirmation.

The folder is remembered in Quillmark.ini in the working directory.")
include(CPack)
