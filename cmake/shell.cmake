# The desktop shell: GTK 3 + WebKitGTK 4.1 backend, the web interface build, the packed assets and the program.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)

tidewell_layer(tidewell_plugins HEADER shell/plugins/plugin_commands.hpp DIRS shell/plugins shell/plugins/updater
  DEPS tidewell_shell_core LIBS PkgConfig::SODIUM PkgConfig::LIBSECRET PkgConfig::GTK)
tidewell_layer(tidewell_gtk HEADER shell/gtk/gtk_app.hpp DIRS shell/gtk DEPS tidewell_shell_core
  LIBS PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::X11 PkgConfig::LIBNOTIFY PkgConfig::DBUSMENU PkgConfig::SQLITE)
# The desktop shell as a whole: the GTK backend, the plugins and everything below.
add_library(tidewell_shell INTERFACE)
target_link_libraries(tidewell_shell INTERFACE tidewell_gtk tidewell_plugins tidewell_core)

# The web interface, built by Vite into the build folder; or, with TIDEWELL_UI_FROM naming another build folder, that
# folder's build of it (the interface is the same whatever the native build's flags).
set(TIDEWELL_UI_FROM "" CACHE PATH "A build folder whose web interface build this build packs instead of its own")
if(TIDEWELL_UI_FROM)
  set(TIDEWELL_UI_DIST ${TIDEWELL_UI_FROM}/ui-dist)
  set(TIDEWELL_UI_STAMP ${TIDEWELL_UI_FROM}/ui-dist.stamp)
else()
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
            -DSTAMP=${TIDEWELL_UI_STAMP} -DTOOLS_DIR=${CMAKE_SOURCE_DIR}/.tools
            -P ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
    DEPENDS ${TIDEWELL_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
    COMMENT "Building the web interface"
    VERBATIM)
endif()

# The build output, Brotli-compressed into a generated source.
set(TIDEWELL_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TIDEWELL_ASSETS_CPP}
  COMMAND tidewell-pack-assets ${TIDEWELL_UI_DIST} ${TIDEWELL_ASSETS_CPP}
  DEPENDS tidewell-pack-assets ${TIDEWELL_UI_STAMP}
  COMMENT "Packing the web interface"
  VERBATIM)
add_library(tidewell_assets STATIC ${TIDEWELL_ASSETS_CPP})
target_link_libraries(tidewell_assets PUBLIC tidewell_config)

# The application's start-up: the top layer; the program is its main().
tidewell_layer(tidewell_app HEADER app/run.hpp DIRS app EXCLUDE app/main.cpp app/program_commands.cpp
  app/program_commands.hpp DEPS tidewell_program tidewell_gtk tidewell_plugins tidewell_desktop tidewell_backend)
target_link_libraries(tidewell_app PUBLIC tidewell_assets)
add_executable(tidewell src/app/main.cpp)
target_compile_options(tidewell PRIVATE ${TIDEWELL_WARNINGS})
tidewell_precompiled_headers(tidewell TIDEWELL_LAYER_PCH)
target_link_libraries(tidewell PRIVATE tidewell_app)

# Prints the desktop footprint against a plain WebKitGTK program (bench/footprint.sh); never part of the test run.
add_custom_target(bench_footprint
  COMMAND ${CMAKE_SOURCE_DIR}/bench/footprint.sh ${CMAKE_BINARY_DIR}
  DEPENDS bench_footprint_app bench_footprint_floor bench_footprint_probe
  USES_TERMINAL)

# Prints reply-to-repaint times, CPU, memory and storage of live quotes against a plain WebKitGTK page
# (bench/live_quotes.sh); TIDEWELL_BENCH_SOAK=<minutes> runs the soak instead. Never part of the test run.
add_custom_target(bench_live_quotes
  COMMAND ${CMAKE_SOURCE_DIR}/bench/live_quotes.sh ${CMAKE_BINARY_DIR}
  DEPENDS bench_footprint_app bench_live_quotes_floor bench_live_quotes_damage
  USES_TERMINAL)
