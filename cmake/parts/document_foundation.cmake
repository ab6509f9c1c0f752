# The document foundation reads DOCX packages (a ZIP archive's directory and one entry), their
# XML, and the text of PDF pages.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::LIBZIP PkgConfig::PUGIXML PkgConfig::POPPLER_CPP)
# Scans and photos are recognised by Tesseract (English and Hindi language files). Linked by
# name: its headers are reached as <tesseract/...> and <leptonica/...>.
find_library(TESSERACT_LIBRARY tesseract REQUIRED)
find_library(LEPTONICA_LIBRARY lept REQUIRED)
target_link_libraries(pelmiran_core PUBLIC ${TESSERACT_LIBRARY} ${LEPTONICA_LIBRARY})
# A scanned PDF is made searchable by laying the stored words over its own pages: qpdf reads
# the file's objects and writes them back with the added text (in the helper only).
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::QPDF)

# Every parser of outside bytes runs in this short-lived helper, never in the application.
add_executable(pelmiran-extract ${CMAKE_SOURCE_DIR}/native/tools/pelmiran_extract.cpp)
target_link_libraries(pelmiran-extract PRIVATE pelmiran_core)
# Installed in libexec/pelmiran/ (see install.cmake), where the installed application looks.
set_property(GLOBAL APPEND PROPERTY PELMIRAN_INSTALL_HELPERS pelmiran-extract)
# Where a process not installed beside the helper (a test, a tool of the build) finds it; a
# build without the test tooling carries no path of the build tree.
if(PELMIRAN_TEST_TOOLING)
  set(pelmiran_extract_build_path "${CMAKE_BINARY_DIR}/bin/pelmiran-extract")
else()
  set(pelmiran_extract_build_path "")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/native/src/document_foundation/confined_extraction.cpp
  PROPERTIES COMPILE_DEFINITIONS PELMIRAN_EXTRACT_BUILD_PATH="${pelmiran_extract_build_path}")

# Every PDF is written by one writer: Pango lays out and shapes the text (HarfBuzz underneath),
# fontconfig picks the faces and cairo writes the PDF, the libraries GTK already loads.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz harfbuzz-subset)
pkg_check_modules(PDF_WRITER REQUIRED IMPORTED_TARGET pangocairo pangoft2 cairo-pdf fontconfig)
target_link_libraries(pelmiran_core PUBLIC PkgConfig::HARFBUZZ PkgConfig::PDF_WRITER)
