# The Debian package of the installed programs (scripts/package, or `cpack -G DEB` in a build
# folder). Its dependencies are read off the programs by dpkg-shlibdeps; the independent
# checkers the tests use are not among them.
set(CPACK_PACKAGE_NAME vemor)
set(CPACK_PACKAGE_VENDOR "The Vemor developers")
set(CPACK_PACKAGE_CONTACT "The Vemor developers <maintainers@vemor.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burn data, photo and audio CDs and DVDs")
set(CPACK_PACKAGE_DESCRIPTION
    "Vemor writes CDs and DVDs by talking SCSI/MMC to the drive itself. One window
compiles a data disc (ISO 9660 and Joliet, bootable, multisession), a photo
disc with albums and a viewer, or an audio CD from MP3 and WAVE files, and
writes it; it also burns image files and erases rewritable media. vemor-cli
burns from a shell without dialogs, and a virtual recorder stands in for an
optical drive on computers that have none.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vemor.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are loaded, not linked: the window needs one of them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
