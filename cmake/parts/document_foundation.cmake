# The document foundation reads DOCX packages (a ZIP archive's directory and one entry).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::LIBZIP)
