# The Linux package (scripts/package): the app with its desktop entry, icon and AppStream metadata, as a .deb whose
# dependencies are Debian package names (libraries found by dpkg-shlibdeps, plus the QML modules and fonts the app
# loads at run time).
install(TARGETS velmora RUNTIME DESTINATION bin)
install(FILES deploy/linux/com.quorlet.velmora.desktop DESTINATION share/applications)
install(FILES deploy/linux/com.quorlet.velmora.png DESTINATION share/icons/hicolor/256x256/apps)
install(FILES deploy/linux/com.quorlet.velmora.metainfo.xml DESTINATION share/metainfo)
install(FILES THIRD_PARTY_NOTICES.md DESTINATION share/doc/velmora)
install(DIRECTORY licenses/ DESTINATION share/doc/velmora/licenses)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Quorlet)
set(CPACK_PACKAGE_CONTACT "Quorlet <support@quorlet.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Environmental-protection compliance client (VELMORA)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, \
qml6-module-qtquick-window, qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, qml6-module-qtqml-workerscript, \
qml6-module-qt-labs-folderlistmodel, qml6-module-qtcore, qt6-qpa-plugins, qt6-translations-l10n, fonts-noto-cjk")
include(CPack)
