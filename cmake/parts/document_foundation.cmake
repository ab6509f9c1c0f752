# The document foundation reads DOCX packages (a ZIP archive's directory and one entry), their
# XML, and the text of PDF pages.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::LIBZIP PkgConfig::PUGIXML PkgConfig::POPPLER_CPP)
