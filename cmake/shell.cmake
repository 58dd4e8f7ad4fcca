# The desktop shell: GTK 3 + WebKitGTK 4.1 backend, the web interface build, the packed assets and the program.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)

# The page script of the bridge, compiled in from its own file (the interface's tests run the same file).
set(TIDEWELL_INIT_SCRIPT_JS ${CMAKE_SOURCE_DIR}/src/shell/init_script.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIDEWELL_INIT_SCRIPT_JS})
file(READ ${TIDEWELL_INIT_SCRIPT_JS} TIDEWELL_INIT_SCRIPT)
configure_file(${CMAKE_SOURCE_DIR}/cmake/init_script.inc.in ${CMAKE_BINARY_DIR}/generated/shell/init_script.inc @ONLY)

file(GLOB_RECURSE TIDEWELL_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
add_library(tidewell_shell STATIC ${TIDEWELL_SHELL_SOURCES})
target_compile_options(tidewell_shell PRIVATE ${TIDEWELL_WARNINGS})
target_link_libraries(tidewell_shell PUBLIC tidewell_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::LIBNOTIFY
  PkgConfig::DBUSMENU)

# The web interface, built by Vite into the build folder.
find_program(TIDEWELL_NPM npm REQUIRED)
set(TIDEWELL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(TIDEWELL_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(TIDEWELL_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE TIDEWELL_UI_INPUTS CONFIGURE_DEPENDS ${TIDEWELL_UI_DIR}/src/* ${TIDEWELL_UI_DIR}/public/*)
list(FILTER TIDEWELL_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND TIDEWELL_UI_INPUTS ${TIDEWELL_UI_DIR}/index.html ${TIDEWELL_UI_DIR}/package.json
  ${TIDEWELL_UI_DIR}/package-lock.json ${TIDEWELL_UI_DIR}/vite.config.ts ${TIDEWELL_UI_DIR}/tsconfig.json)
add_custom_command(
  OUTPUT ${TIDEWELL_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -DNPM=${TIDEWELL_NPM} -DUI_DIR=${TIDEWELL_UI_DIR} -DOUT_DIR=${TIDEWELL_UI_DIST}
          -DSTAMP=${TIDEWELL_UI_STAMP} -DTOOLS_DIR=${CMAKE_SOURCE_DIR}/.tools -P ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
  DEPENDS ${TIDEWELL_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
  COMMENT "Building the web interface"
  VERBATIM)

# The build output, Brotli-compressed into a generated source.
set(TIDEWELL_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TIDEWELL_ASSETS_CPP}
  COMMAND tidewell-pack-assets ${TIDEWELL_UI_DIST} ${TIDEWELL_ASSETS_CPP}
  DEPENDS tidewell-pack-assets ${TIDEWELL_UI_STAMP}
  COMMENT "Packing the web interface"
  VERBATIM)
add_library(tidewell_assets STATIC ${TIDEWELL_ASSETS_CPP})
target_link_libraries(tidewell_assets PUBLIC tidewell_core)

file(GLOB TIDEWELL_APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp)
add_executable(tidewell ${TIDEWELL_APP_SOURCES})
target_compile_options(tidewell PRIVATE ${TIDEWELL_WARNINGS})
target_link_libraries(tidewell PRIVATE tidewell_shell tidewell_assets)

# Prints the desktop footprint against a plain WebKitGTK program (bench/footprint.sh); never part of the test run.
add_custom_target(bench_footprint
  COMMAND ${CMAKE_SOURCE_DIR}/bench/footprint.sh ${CMAKE_BINARY_DIR}
  DEPENDS bench_footprint_app bench_footprint_floor bench_footprint_probe
  USES_TERMINAL)
