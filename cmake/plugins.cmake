# The shell plugins' libraries: libsodium (found with the core's libraries) for update signatures, libsecret for the
# secret store.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
