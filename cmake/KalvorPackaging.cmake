# A Debian package of what `cmake --install` lays out: the application with
# its bridge and vendor libraries in lib/kalvor, a link on the PATH, the
# desktop entry with the kalvor: scheme, and the icon.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvor)
set(CPACK_PACKAGE_VENDOR "Kalvor")
set(CPACK_PACKAGE_CONTACT "Kalvor engineering <engineering@kalvor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VOD OSKAV: live and recorded video from the VOD server's cameras")
# The version without its build number (KALVOR_BUILD_NUMBER), as the screens show it.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Listed by hand: dpkg-shlibdeps is not on every build machine.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libqt6webenginewidgets6 (>= 6.4), libqt6quick6 (>= 6.4), libqt6positioning6 (>= 6.4), libqt6concurrent6 (>= 6.4), qt6-qpa-plugins, libqcoro6core0, libqcoro6network0, libavcodec59, libavutil57, libswscale6, libsodium23")
include(CPack)
