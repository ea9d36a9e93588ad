# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian package that CPack
# builds from the same rules (`make deb`).
#
# Laid out by GNUInstallDirs under the install prefix:
#   bin/quillmark
#   share/applications/quillmark.desktop
#   share/nemo/actions/quillmark.nemo_action      (Nemo's "Rename with Quillmark")
#   share/kio/servicemenus/quillmark-rename.desktop (Dolphin's, a KDE service menu)
#   share/metainfo/io.github.quillmark.Quillmark.metainfo.xml
#   share/icons/hicolor/NxN/apps/quillmark.png (N = 16 32 48 64 128 256)
#   share/icons/hicolor/scalable/apps/quillmark.svg
#   share/man/man1/quillmark.1.gz
#   share/doc/quillmark/copyright       (the licence, in Debian's format)
#   share/doc/quillmark/changelog.gz    (packaging/changelog)
# The compressed files are made with `gzip -9n`: no name and no time stamp
# inside, so the same text always gives the same bytes.
include(GNUInstallDirs)

set(QM_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/data/quillmark.desktop)
set(QM_NEMO_ACTION ${PROJECT_SOURCE_DIR}/data/quillmark.nemo_action)
set(QM_SERVICE_MENU ${PROJECT_SOURCE_DIR}/data/quillmark-rename.desktop)
set(QM_METAINFO_FILE ${PROJECT_SOURCE_DIR}/data/io.github.quillmark.Quillmark.metainfo.xml)
set(QM_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/quillmark.1)
set(QM_ICON_SIZES 16 32 48 64 128 256)
# Who answers for the package: its Maintainer field, and the copyright
# file's contact.
set(QM_CONTACT "Quillmark developers <quillmark@example.org>")

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, and CPack's) also drops the
# compilers' version notes, as Debian's own packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmark\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${QM_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QM_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The file managers' context menus: each hands the selected files over as
# `quillmark %F`.
install(FILES ${QM_NEMO_ACTION} DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
install(FILES ${QM_SERVICE_MENU} DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
foreach(size IN LISTS QM_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icons/quillmark-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quillmark.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/quillmark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# qm_gzip(SOURCE OUTPUT): OUTPUT in the build folder is SOURCE compressed.
find_program(QM_GZIP gzip REQUIRED)
set(QM_GZIPPED_FILES "")
function(qm_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QM_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(QM_GZIPPED_FILES ${QM_GZIPPED_FILES} ${output} PARENT_SCOPE)
endfunction()
qm_gzip(${QM_MAN_PAGE} ${PROJECT_BINARY_DIR}/quillmark.1.gz)
qm_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(quillmark_docs ALL DEPENDS ${QM_GZIPPED_FILES})
install(FILES ${PROJECT_BINARY_DIR}/quillmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file: LICENSE's notice and terms in Debian's machine-readable
# format, made when the project is configured.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qm_license)
if(NOT qm_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER' before its terms")
endif()
set(QM_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" qm_terms)
# A field's lines start with a space, and an empty line is a lone " .".
string(REGEX REPLACE "\n\n" "\n.\n" qm_terms "${qm_terms}")
string(REPLACE "\n" "\n " qm_terms "${qm_terms}")
set(QM_LICENSE_TERMS " ${qm_terms}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: quillmark_VERSION_ARCH.deb in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmark developers")
set(CPACK_PACKAGE_CONTACT ${QM_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidies the names of the files in a folder")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program without its symbols: the debugging information stays in the
# build folder's copy.
set(CPACK_STRIP_FILES ON)
# Folders 0755 whatever the umask of the one who builds the package; the
# install rules give files 0644 and the program 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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

Given files, on its command line or by a file manager (a Nemo action and a
Dolphin service menu, \"Rename with Quillmark\", come with it), it lists their
folder with exactly those files selected.

The folder is remembered in Quillmark.ini in the working directory.")
include(CPack)
