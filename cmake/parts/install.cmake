# Installation and the Debian package: the executable in bin/ (its page is compiled in), any
# helper program the application starts in libexec/pelmiran/, the desktop entry (which also
# registers the sign-in scheme), the icon set, the AppStream metainfo and the package's
# documents. `bash scripts/package` builds the .deb with CPack from a tree without test hooks.
#
# A part that adds a helper program the installed application needs names its target with
#   set_property(GLOBAL APPEND PROPERTY PELMIRAN_INSTALL_HELPERS <target>)
# (in any part, before or after this one): the rules below are laid down once every part has
# been read.

include(GNUInstallDirs)

file(READ ${CMAKE_SOURCE_DIR}/config/app.json pelmiran_app_json)
string(JSON PELMIRAN_APP_ID GET "${pelmiran_app_json}" identifier)
string(JSON PELMIRAN_APP_VERSION GET "${pelmiran_app_json}" version)
string(JSON PELMIRAN_PRODUCT_NAME GET "${pelmiran_app_json}" productName)
string(JSON PELMIRAN_SCHEME GET "${pelmiran_app_json}" plugins deepLink schemes 0)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/app.json)
# The window's class (WM_CLASS) that the desktop entry names; the host sets the same
# (host/application.cpp).
set(PELMIRAN_WM_CLASS ${PELMIRAN_PRODUCT_NAME})
set(PELMIRAN_MAINTAINER "Pelmiran developers <developers@pelmiran.app>" CACHE STRING
    "Maintainer of the package (its control file and changelog)")
string(TIMESTAMP PELMIRAN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP PELMIRAN_RELEASE_DATE "%Y-%m-%d" UTC)

# Everything below share/ is made in the build tree too, where the executable of a build tree
# finds its icons (../share/icons beside bin/).
set(pelmiran_share ${CMAKE_BINARY_DIR}/share)
set(pelmiran_icon_svg ${CMAKE_SOURCE_DIR}/config/icons/${PELMIRAN_APP_ID}.svg)
set(pelmiran_icon_outputs ${pelmiran_share}/icons/hicolor/scalable/apps/${PELMIRAN_APP_ID}.svg)
add_custom_command(
  OUTPUT ${pelmiran_share}/icons/hicolor/scalable/apps/${PELMIRAN_APP_ID}.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${pelmiran_icon_svg}
          ${pelmiran_share}/icons/hicolor/scalable/apps/${PELMIRAN_APP_ID}.svg
  DEPENDS ${pelmiran_icon_svg}
  VERBATIM)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(size 48 128 256)
    set(png ${pelmiran_share}/icons/hicolor/${size}x${size}/apps/${PELMIRAN_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pelmiran_share}/icons/hicolor/${size}x${size}/apps
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${pelmiran_icon_svg}
      DEPENDS ${pelmiran_icon_svg}
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND pelmiran_icon_outputs ${png})
  endforeach()
else()
  message(WARNING "rsvg-convert not found: only the scalable icon is made (run scripts/install)")
endif()

configure_file(${CMAKE_SOURCE_DIR}/config/package/desktop.in
               ${pelmiran_share}/applications/${PELMIRAN_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/metainfo.xml.in
               ${pelmiran_share}/metainfo/${PELMIRAN_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/changelog.in
               ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
# Debian keeps a package's changelog compressed, without a time stamp in the gzip header.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/package/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
  VERBATIM)
# The manual page, compressed the same way.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/pelmiran.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/config/package/pelmiran.1
          ${CMAKE_BINARY_DIR}/package/pelmiran.1
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/pelmiran.1
  DEPENDS ${CMAKE_SOURCE_DIR}/config/package/pelmiran.1
  VERBATIM)
add_custom_target(pelmiran_desktop_files ALL
  DEPENDS ${pelmiran_icon_outputs} ${CMAKE_BINARY_DIR}/package/changelog.gz
          ${CMAKE_BINARY_DIR}/package/pelmiran.1.gz)

install(DIRECTORY ${pelmiran_share}/icons DESTINATION ${CMAKE_INSTALL_DATADIR})
install(FILES ${pelmiran_share}/applications/${PELMIRAN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pelmiran_share}/metainfo/${PELMIRAN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/config/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelmiran)
install(FILES ${CMAKE_BINARY_DIR}/package/pelmiran.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

function(pelmiran_install_programs)
  if(TARGET pelmiran)
    install(TARGETS pelmiran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  get_property(helpers GLOBAL PROPERTY PELMIRAN_INSTALL_HELPERS)
  foreach(helper ${helpers})
    install(TARGETS ${helper} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pelmiran)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pelmiran_install_programs)

# The package. Its library dependencies are computed from the executable (dpkg-shlibdeps); the
# ones below are what it needs beyond its libraries: the Devanagari font of the page and the
# icon theme its icons live in. Installing it lets the desktop's own triggers run
# update-desktop-database (which registers the scheme) and refresh the icon cache.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmiran)
set(CPACK_PACKAGE_VERSION ${PELMIRAN_APP_VERSION})
set(CPACK_PACKAGE_VENDOR ${PELMIRAN_PRODUCT_NAME})
set(CPACK_PACKAGE_CONTACT ${PELMIRAN_MAINTAINER})
# CPack puts the summary in front of the description as its first line (the synopsis): the
# description holds only the text below it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first legal practice workstation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelmiran keeps a lawyer's matters, documents, chronology, deadlines, drafts\n"
    "and billing in one encrypted database inside a folder the lawyer chooses,\n"
    "with its key in the desktop's keychain.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pelmiran.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# fonts-noto-core holds a face for every Indian script and for Urdu: the PDF writer sets each
# character in an installed face that has it.
set(PELMIRAN_PACKAGE_DEPENDS
    "fonts-noto-core, hicolor-icon-theme, tesseract-ocr, tesseract-ocr-eng, tesseract-ocr-hin, antiword"
    CACHE STRING
    "Packages the installed application needs beyond its libraries")
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${PELMIRAN_PACKAGE_DEPENDS})
# The workspace keys live in the desktop's keychain (the Secret Service).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
