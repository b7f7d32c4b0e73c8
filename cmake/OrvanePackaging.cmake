# The installable package: the program with the tool bridge beside it, the desktop entry, the
# icon and the AppStream metadata; CPack builds a Debian package from it (scripts/package).
#
#   /usr/lib/orvane-ai/orvane-ai            the program
#   /usr/lib/orvane-ai/orvane_mirror_mcp    the tool bridge the agent starts (found beside the program)
#   /usr/bin/orvane-ai                      a link to the program
#   /usr/share/applications/orvane-ai.desktop, /usr/share/icons/hicolor/scalable/apps/orvane-ai.svg,
#   /usr/share/metainfo/ai.orvane.OrvaneAI.metainfo.xml
include(GNUInstallDirs)

# Installing builds nothing on its own: the package step builds only the two programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(ORVANE_INSTALL_LIBEXEC "${CMAKE_INSTALL_LIBDIR}/orvane-ai")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ORVANE_INSTALL_LIBEXEC "lib/orvane-ai")
endif()

install(TARGETS orvane-ai RUNTIME DESTINATION "${ORVANE_INSTALL_LIBEXEC}")
if(TARGET orvane_mirror_mcp)
    install(TARGETS orvane_mirror_mcp RUNTIME DESTINATION "${ORVANE_INSTALL_LIBEXEC}")
endif()
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/packaging")
file(CREATE_LINK "../lib/orvane-ai/orvane-ai" "${PROJECT_BINARY_DIR}/packaging/orvane-ai" SYMBOLIC)
install(FILES "${PROJECT_BINARY_DIR}/packaging/orvane-ai" DESTINATION "${CMAKE_INSTALL_BINDIR}")

string(TIMESTAMP ORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/ai.orvane.OrvaneAI.metainfo.xml"
    "${PROJECT_BINARY_DIR}/packaging/ai.orvane.OrvaneAI.metainfo.xml" @ONLY)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/orvane-ai.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/orvane-ai.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${PROJECT_BINARY_DIR}/packaging/ai.orvane.OrvaneAI.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvane-ai")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop assistant for your Orvane workspace")
set(CPACK_PACKAGE_DESCRIPTION "Orvane AI connects an Orvane cloud account with the Codex agent on this computer:
pick a business workspace and talk to the agent by keyboard or voice. The agent reads an
encrypted local copy of the workspace's data and runs business actions only after approval.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane <destek@orvane.ai>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.ai")
# Libraries the programs link are found by dpkg-shlibdeps; the rest are named: the encrypted
# store (SQLCipher 4.6, from bookworm-backports on Debian 12), signatures, the keychain, the Qt
# modules loaded at run time and the platform plugins that open the window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libsqlcipher1 (>= 4.6), libsodium23, libqt6keychain1, libqt6widgets6, libqt6network6, libqt6websockets6, libqt6webenginewidgets6, libqt6texttospeech6, libqt6svg6, qt6-qpa-plugins, dpkg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
include(CPack)
