# Installation the freedesktop way (the program, its desktop entry, the icon in the hicolor theme, the AppStream
# metainfo) and the Debian package made from it by CPack.
include(GNUInstallDirs)

# Identity of the application, read from the compiled-in configuration so it is written down once.
set(TIDEWELL_APP_CONFIG ${CMAKE_SOURCE_DIR}/src/config/app_config.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIDEWELL_APP_CONFIG})
foreach(pair "kProductName;TIDEWELL_PRODUCT_NAME" "kVersion;TIDEWELL_APP_VERSION" "kIdentifier;TIDEWELL_APP_ID")
  list(GET pair 0 constant)
  list(GET pair 1 variable)
  file(STRINGS ${TIDEWELL_APP_CONFIG} line REGEX "constexpr std::string_view ${constant} = \"[^\"]+\";")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" value "${line}")
  if(NOT value)
    message(FATAL_ERROR "${constant} not found in ${TIDEWELL_APP_CONFIG}")
  endif()
  set(${variable} ${value} CACHE INTERNAL "")
endforeach()
set(TIDEWELL_COMMENT "A small desktop companion for following securities prices")
set(TIDEWELL_PROGRAM tidewell CACHE INTERNAL "")
set(TIDEWELL_ICON_SIZES 16 22 24 32 48 64 96 128 256 512)

# The icon theme's images, drawn from the program's own icon.
set(TIDEWELL_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(TIDEWELL_ICON_FILES)
foreach(size ${TIDEWELL_ICON_SIZES})
  list(APPEND TIDEWELL_ICON_FILES ${TIDEWELL_ICON_DIR}/${size}x${size}/apps/${TIDEWELL_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${TIDEWELL_ICON_FILES}
  COMMAND tidewell-icons ${TIDEWELL_ICON_DIR} ${TIDEWELL_APP_ID} ${TIDEWELL_ICON_SIZES}
  DEPENDS tidewell-icons
  COMMENT "Drawing the icon theme's images"
  VERBATIM)
add_custom_target(tidewell_icons ALL DEPENDS ${TIDEWELL_ICON_FILES})

# The desktop entry starts the program found on PATH, with no argument.
set(TIDEWELL_EXEC ${TIDEWELL_PROGRAM})
configure_file(${CMAKE_SOURCE_DIR}/data/app.desktop.in ${CMAKE_BINARY_DIR}/data/${TIDEWELL_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/app.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/data/${TIDEWELL_APP_ID}.metainfo.xml @ONLY)

install(TARGETS tidewell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/data/${TIDEWELL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/${TIDEWELL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${TIDEWELL_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The Debian package: cpack -G DEB in the build folder. Its run-time dependencies come from the program's shared
# libraries (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME ${TIDEWELL_PROGRAM})
set(CPACK_PACKAGE_VERSION ${TIDEWELL_APP_VERSION})
set(CPACK_PACKAGE_VENDOR morrowlab)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TIDEWELL_COMMENT})
set(CPACK_PACKAGE_CONTACT morrowlab)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface's Chinese texts and emoji need these fonts; the program works without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A compact always-on-top watchlist with live quotes and an index bar, a one-line ticker window, a tray icon,\n"
  " price-alert notifications and a detail view with K-line charts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Packing takes what is built (the program and its icons) instead of building every target first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
include(CPack)
