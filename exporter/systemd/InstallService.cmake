# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time, so that the unit names the programs and files where this install puts
# them: `cmake --install --prefix` and CPack's staging (prefix /usr) both end up right.
# VELMORA_SERVICE_SOURCE_DIR is set by the install(CODE) that includes this file.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(VELMORA_EXPORTER_PROGRAM "${prefix}/bin/velmora-exporter")
set(VELMORA_DEFAULTS_FILE "${sysconfdir}/default/velmora-exporter")
set(generated "${VELMORA_SERVICE_BINARY_DIR}/velmora-exporter.service")
configure_file("${VELMORA_SERVICE_SOURCE_DIR}/velmora-exporter.service.in" "${generated}" @ONLY)
file(INSTALL "${generated}" DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${VELMORA_SERVICE_SOURCE_DIR}/velmora-exporter.default" DESTINATION "${sysconfdir}/default"
     RENAME velmora-exporter)
