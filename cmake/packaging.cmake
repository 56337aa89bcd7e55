# Debian packages by `cpack -G DEB` in a build folder:
#   zarnik          the command line and the headless daemon (no Qt), the systemd unit, examples
#   zarnik-desktop  the Qt window (zarnik-desktop), which needs the first
# Their dependencies come from dpkg-shlibdeps; binaries are stripped.

set(ZARNIK_PACKAGE_MAINTAINER "Zarnik developers <zarnik@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnik)
set(CPACK_PACKAGE_VENDOR "Zarnik developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL daemon)
if(ZARNIK_DESKTOP)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARNIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME zarnik)
set(CPACK_DEBIAN_DAEMON_PACKAGE_SECTION net)
set(CPACK_COMPONENT_DAEMON_DESCRIPTION
    "monitor for internet-radio stream servers (daemon and command line)
Zarnik watches the stream servers of an internet-radio station or network
(SHOUTcast, Icecast, Steamcast, Live365 and other Zarnik stations): listeners,
capacity, bitrate, station name and song. It publishes them as a daily log, a
report to the operator's script, an FTP page, Prometheus metrics and an
embedded web service.
.
This package holds the command line and the headless station, which needs no
desktop libraries, with a systemd unit (not enabled on install) and examples:
alert rules for Prometheus and a Grafana dashboard.")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/deb/postinst;${PROJECT_SOURCE_DIR}/packaging/deb/prerm;${PROJECT_SOURCE_DIR}/packaging/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zarnik-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zarnik (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "monitor for internet-radio stream servers (desktop)
Zarnik watches the stream servers of an internet-radio station or network:
listeners, capacity, bitrate, station name and song.
.
This package holds the Qt desktop: the server list, statistics and graph
windows and a tray icon. `zarnik` opens it when a display is there.")

# Each package's documentation folder: the copyright notice and the changelog (gzip -9n, as
# Debian wants it).
set(ZARNIK_VERSION ${PROJECT_VERSION})
set(ZARNIK_MAINTAINER "${ZARNIK_PACKAGE_MAINTAINER}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
configure_file(${PROJECT_SOURCE_DIR}/packaging/zarnik.1 ${PROJECT_BINARY_DIR}/packaging/zarnik.1
               @ONLY)
set(manual_gz ${PROJECT_BINARY_DIR}/packaging/zarnik.1.gz)
add_custom_command(
  OUTPUT ${manual_gz}
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/zarnik.1 > ${manual_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/zarnik.1
  VERBATIM)
add_custom_target(zarnik_package_docs ALL DEPENDS ${changelog_gz} ${manual_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT daemon)
install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT daemon)
if(ZARNIK_DESKTOP)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zarnik-desktop COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zarnik-desktop.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  # Its manual page is the command line's.
  install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME zarnik-desktop.1.gz
          COMPONENT desktop)
endif()

include(CPack)
