// The extraction helper: reads the document on its standard input (an opened file, never a
// path) and writes its answer as JSON on standard output. The application starts it under
// resource limits and a wall-clock bound, in one of two forms:
//
//   pelmiran-extract <extension> [ocr-languages]
//       the document by its extension: the outcome, or for a PDF with pages left to recognise
//       its text layer and those pages ({"layer": ...}); "page N of M" lines on standard error
//       while an image is recognised.
//   pelmiran-extract --page <N> <ocr-languages>
//       page N of the PDF, recognised by an engine of its own ({"confidence","text"}); a page
//       that cannot be read ends with a status other than 0 and the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/extraction.h"
#include "json/json.h"

namespace {

int answer(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pelmiran-extract <extension> [ocr-languages]\n"
                 "       pelmiran-extract --page <N> <ocr-languages>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelmiran::document_foundation;
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--page") == 0) {
        if (argc != 4) return usage();
        char* end = nullptr;
        const long page = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || page < 1 || page > 100000000L) return usage();
        auto read = recognise_pdf_page(0, static_cast<int>(page), argv[3]);
        if (!read.ok()) {
            std::fprintf(stderr, "%s\n", read.error().c_str());
            return 1;
        }
        return answer(recognised_page_json(read.value()));
    }
    ExtractionSettings settings;
    // A list that is not installed (or "none") means no recognition.
    if (argc >= 3) settings.ocr_languages = argv[2];
    settings.progress = [](int page, int pages) {
        std::fprintf(stderr, "page %d of %d\n", page, pages);
        std::fflush(stderr);
    };
    const auto read = read_open_document(0, argv[1], settings);
    if (const auto* layer = std::get_if<PdfTextLayer>(&read))
        return answer(text_layer_json(*layer));
    return answer(outcome_json(std::get<ExtractionOutcome>(read)));
}
