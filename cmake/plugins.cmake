# The shell plugins' libraries: libsodium for update signatures, libsecret for the secret store.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
if(TARGET tidewell_shell)
  target_link_libraries(tidewell_shell PUBLIC PkgConfig::SODIUM PkgConfig::LIBSECRET)
endif()
