# The updater's verification and installation live in the core (tested there); they need
# libsodium for minisign signatures and zlib for the gzip archive. The download is the host's.
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(ZLIB REQUIRED)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::LIBSODIUM ZLIB::ZLIB)
