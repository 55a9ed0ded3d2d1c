# SPDX-License-Identifier: GPL-3.0-or-later
# Where `cmake --install` puts Velmora, and the Debian package that CPack builds from it.
# The package's own sources (man pages, metainfo, icons, copyright, changelog) live in packaging/.
include(GNUInstallDirs)

# Whatever the umask of the machine that packages: directories 755, files 644, programs 755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(VELMORA_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VELMORA_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/velmora)
# The Debian revision of this build of the project's version; packaging/changelog names both.
set(VELMORA_DEBIAN_RELEASE 1)

install(TARGETS velmora velmora-cli velmora-device RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES app/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELMORA_PACKAGING}/example.velmora.velmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${VELMORA_PACKAGING}/icons/${size}x${size}/velmora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VELMORA_PACKAGING}/icons/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VELMORA_PACKAGING}/bash-completion/velmora-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Wireshark loads Lua dissectors from its plugin folders; the README says where to copy it.
install(FILES tools/wireshark/velmora.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/wireshark)
install(FILES README.md ${VELMORA_PACKAGING}/copyright DESTINATION ${VELMORA_DOCDIR})
install(FILES ${VELMORA_PACKAGING}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME velmora)

# Man pages and the changelog go compressed, without a name or a time stamp, so that two builds
# of one commit give the same bytes.
set(compressed)
foreach(page velmora velmora-cli velmora-device velmora-exporter)
  configure_file(${VELMORA_PACKAGING}/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND compressed man/${page}.1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${VELMORA_PACKAGING}/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian COPYONLY)
list(APPEND compressed doc/changelog.Debian)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${VELMORA_DOCDIR})
set(compressed_outputs)
foreach(file ${compressed})
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9n --force --keep ${file} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
  list(APPEND compressed_outputs ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(velmora_packaging_files ALL DEPENDS ${compressed_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <developers@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, configure and watch networked temperature devices")
# One string (a list would join with semicolons); each line stays under 80 columns, and an empty
# line becomes Debian's paragraph break.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Velmora talks to one kind of networked temperature-monitoring device over\n"
       "its UDP protocol (port 3333): it finds the device, changes its settings and\n"
       "charts its sensors.\n"
       "\n"
       "This package holds the desktop tool velmora, the scripting client\n"
       "velmora-cli, the Prometheus exporter velmora-exporter with its systemd\n"
       "service, the device simulator velmora-device and a Wireshark dissector\n"
       "for the protocol.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velmora.example/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps names every library the programs link, with the version their symbols need, so
# that a new one cannot be forgotten: Qt among them (libqt6core6 from 6.4 on; the xcb platform
# plugin comes with libqt6gui6). Naming one here as well would list it twice.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The exporter's options file is the operator's: an upgrade keeps their edits.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/exporter/systemd/conffiles")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark, prometheus")
include(CPack)
