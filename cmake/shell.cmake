# The desktop shell: GTK 3 + WebKitGTK 4.1 backend and the program's entry point.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

file(GLOB_RECURSE TIDEWELL_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
list(FILTER TIDEWELL_SHELL_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
if(TIDEWELL_SHELL_SOURCES)
  add_library(tidewell_shell STATIC ${TIDEWELL_SHELL_SOURCES})
  target_compile_options(tidewell_shell PRIVATE ${TIDEWELL_WARNINGS})
  target_link_libraries(tidewell_shell PUBLIC tidewell_core PkgConfig::GTK PkgConfig::WEBKIT)
endif()
