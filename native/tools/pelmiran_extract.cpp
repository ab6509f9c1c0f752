// The extraction helper: reads the document on its standard input (an opened file, never a
// path), extracts it by the extension given as its first argument, writes the outcome as JSON
// on standard output and "page N of M" lines on standard error as pages are recognised. The
// application starts one per document, under resource limits and a wall-clock bound.
#include <cstdio>
#include <string>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/extraction.h"
#include "json/json.h"

int main(int argc, char** argv) {
    using namespace pelmiran::document_foundation;
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelmiran-extract <extension> [ocr-languages]\n");
        return 2;
    }
    ExtractionSettings settings;
    // A list that is not installed (or "none") means no recognition.
    if (argc >= 3) settings.ocr_languages = argv[2];
    settings.progress = [](int page, int pages) {
        std::fprintf(stderr, "page %d of %d\n", page, pages);
        std::fflush(stderr);
    };
    const ExtractionOutcome outcome = extract_open_document(0, argv[1], settings);
    const std::string text =
        outcome_json(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
