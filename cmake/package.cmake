# The Debian package of the program: `cpack -G DEB` on a built tree (see
# scripts/package). It carries what the program's own install rules install
# (src/app) plus the documents Debian wants under /usr/share/doc/nuvra.

set(NUVRA_PACKAGE_MAINTAINER "Nuvra Team <support@nuvra.com>")

set(_doc ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in ${_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${_doc}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/nuvra.1 ${_doc}/nuvra.1 COPYONLY)
# Debian wants both gzipped at the highest level and without a time stamp.
add_custom_command(OUTPUT ${_doc}/changelog.gz ${_doc}/nuvra.1.gz
  COMMAND gzip -9nf -k changelog nuvra.1
  DEPENDS ${_doc}/changelog ${_doc}/nuvra.1
  WORKING_DIRECTORY ${_doc})
add_custom_target(nuvra_package_docs ALL DEPENDS ${_doc}/changelog.gz ${_doc}/nuvra.1.gz)

include(GNUInstallDirs)
install(FILES ${_doc}/copyright ${_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nuvra)
install(FILES ${_doc}/nuvra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nuvra")
set(CPACK_PACKAGE_CONTACT ${NUVRA_PACKAGE_MAINTAINER})
# The synopsis must not begin with the package name, which the product's own
# description does ("Nuvra UPS监控工具 ..."); that text opens the long
# description instead.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for NuvraBloc USB UPS units, shuts down on low battery")
set(CPACK_PACKAGE_DESCRIPTION [=[
Nuvra UPS监控工具 - 专业的UPS设备监控和电源管理应用

NuvraBloc UPS Monitor is a tray program for NuvraBloc USB UPS units. It
finds the units among the computer's HID devices, reads each one every
2 seconds and shows battery, input, output and status readings in a small
window. When mains power is gone and the battery falls to the chosen
threshold, it warns, counts down 30 seconds and then suspends or shuts down
the computer, unless the countdown is cancelled or power comes back.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not name: the fonts the page's Chinese texts and emoji
# need, and the toolkit's platform plugins (xcb, wayland), which the Qt GUI
# library only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-noto-color-emoji, qt6-qpa-plugins")
# Links from the page open through xdg-open; without it they fail with the
# opener's error and the rest works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
