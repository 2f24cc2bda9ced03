# The installable Debian package (`make package`, CPack's DEB generator):
#   <prefix>/lib/velmora-pro/velmora-pro   the executable; the app looks for a
#                                          bundled sing-box core beside it
#   <prefix>/bin/velmora-pro               a relative link to it
#   <prefix>/share/applications/velmora-pro.desktop
#   <prefix>/share/metainfo/com.talvex.desktop.metainfo.xml   (AppStream)
#   <prefix>/share/man/man1/velmora-pro.1.gz, share/doc/velmora-pro/changelog.gz
#   <prefix>/share/icons/hicolor/*/apps/velmora-pro.png, share/velmora-pro/icons/
#                                          (tools/make_icons/build.cmake)
# Dependencies: what dpkg-shlibdeps finds for the executable, plus the tray
# library loaded at run time, the OpenVPN program the tunnel daemon runs and
# the CA bundle libcurl reads. Recommended: fonts for every script of the
# page's languages (Arabic, Hebrew, Devanagari, Thai, Greek, Cyrillic in
# Noto's core set; Chinese, Japanese and Korean in Noto CJK), else their
# names show as empty boxes on a desktop without them.
set(VELMORA_EXECUTABLE velmora-pro)
set(VELMORA_PRODUCT_NAME "Velmora-Pro")
set(VELMORA_PACKAGE_SUMMARY "Talvex + AI Tokens Desktop App")
set(VELMORA_PACKAGE_AUTHORS "Talvex Team")
set(VELMORA_APP_DIR lib/${VELMORA_EXECUTABLE})
# The address is a placeholder (the reserved .invalid domain) until a
# deployment sets its own.
set(VELMORA_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_AUTHORS} <maintainer@example.invalid>" CACHE STRING
  "Maintainer field of the Debian package (\"Name <address>\")")

install(TARGETS velmora-pro RUNTIME DESTINATION ${VELMORA_APP_DIR})
set(VELMORA_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${VELMORA_PACKAGE_STAGE})
file(CREATE_LINK ../${VELMORA_APP_DIR}/${VELMORA_EXECUTABLE} ${VELMORA_PACKAGE_STAGE}/${VELMORA_EXECUTABLE} SYMBOLIC)
install(FILES ${VELMORA_PACKAGE_STAGE}/${VELMORA_EXECUTABLE} DESTINATION bin)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora-pro.desktop.in
  ${VELMORA_PACKAGE_STAGE}/${VELMORA_EXECUTABLE}.desktop @ONLY)
install(FILES ${VELMORA_PACKAGE_STAGE}/${VELMORA_EXECUTABLE}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/${VELMORA_EXECUTABLE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/com.talvex.desktop.metainfo.xml.in
  ${VELMORA_PACKAGE_STAGE}/com.talvex.desktop.metainfo.xml @ONLY)
install(FILES ${VELMORA_PACKAGE_STAGE}/com.talvex.desktop.metainfo.xml DESTINATION share/metainfo)
# The manual page and the changelog, compressed as Debian wants them
# (gzip -9n: no name or time stamp inside, so the package builds the same).
foreach(doc velmora-pro.1 changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${doc}.in ${VELMORA_PACKAGE_STAGE}/${doc} @ONLY)
  execute_process(COMMAND gzip -9n -c ${VELMORA_PACKAGE_STAGE}/${doc}
    OUTPUT_FILE ${VELMORA_PACKAGE_STAGE}/${doc}.gz RESULT_VARIABLE gz)
  if(NOT gz EQUAL 0)
    message(FATAL_ERROR "gzip of ${doc} failed")
  endif()
endforeach()
install(FILES ${VELMORA_PACKAGE_STAGE}/velmora-pro.1.gz DESTINATION share/man/man1)
install(FILES ${VELMORA_PACKAGE_STAGE}/changelog.gz DESTINATION share/doc/${VELMORA_EXECUTABLE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_EXECUTABLE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VELMORA_PACKAGE_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMORA_PACKAGE_SUMMARY}")
# CPack puts the summary in front as the synopsis line.
set(CPACK_PACKAGE_DESCRIPTION "Velmora Pro is the Linux desktop client of the Talvex tunnelling service:
sign-in, server list, connections through the Talvex tunnel daemon, plans
and payments, and the AI and support chats, in one window with a tray icon.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libayatana-appindicator3-1, openvpn, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR})
include(CPack)
