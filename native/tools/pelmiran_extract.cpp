// The extraction helper: reads the document on its standard input (an opened file, never a
// path) and writes its answer on standard output. The application starts it under resource
// limits and a wall-clock bound, in one of these forms:
//
//   pelmiran-extract <extension> [ocr-languages]
//       the document by its extension: the outcome, or for a PDF with pages left to recognise
//       its text layer and those pages ({"layer": ...}); "page N of M" lines on standard error
//       while an image is recognised.
//   pelmiran-extract --page <N> <ocr-languages>
//       page N of the PDF, recognised by an engine of its own ({"confidence","text"} and the
//       places of its words); a page that cannot be read ends with a status other than 0 and
//       the reason on standard error.
//   pelmiran-extract --page-image <extension> <page>
//       the PNG picture of one page.
//   pelmiran-extract --searchable-pdf <extension>
//       reads the recognised words (JSON) on descriptor 3 and writes the searchable PDF, then
//       "pages N with-text M" on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/extraction.h"
#include "document_foundation/page_image.h"
#include "document_foundation/searchable_pdf.h"
#include "json/json.h"

namespace {

using namespace pelmiran::document_foundation;

int answer(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pelmiran-extract <extension> [ocr-languages]\n"
                 "       pelmiran-extract --page <N> <ocr-languages>\n"
                 "       pelmiran-extract --page-image <extension> <page>\n"
                 "       pelmiran-extract --searchable-pdf <extension>\n");
    return 2;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int write_page_image(std::string_view extension, const char* page_text) {
    char* end = nullptr;
    const long page = std::strtol(page_text, &end, 10);
    if (end == page_text || *end != '\0' || page < 1 || page > 1000000)
        return refuse("the page number is not valid");
    auto png = render_page_png(0, extension, static_cast<int>(page));
    if (!png.ok()) return refuse(png.error());
    std::fwrite(png->data(), 1, png->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int write_searchable(std::string_view extension) {
    auto text = read_open_file(3);
    if (!text.ok()) return refuse("the recognised words could not be read");
    auto layers = text_layers_from_text(text.value());
    if (!layers.ok()) return refuse(layers.error());
    auto written = write_searchable_pdf(0, extension, layers.value(), stdout);
    if (!written.ok()) return refuse(written.error());
    if (std::fflush(stdout) != 0) return 1;
    std::fprintf(stderr, "pages %d with-text %d\n", written->pages, written->pages_with_text);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--page") == 0) {
        if (argc != 4) return usage();
        char* end = nullptr;
        const long page = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || page < 1 || page > 100000000L) return usage();
        auto read = recognise_pdf_page(0, static_cast<int>(page), argv[3]);
        if (!read.ok()) return refuse(read.error());
        return answer(recognised_page_json(read.value()));
    }
    if (std::strcmp(argv[1], "--page-image") == 0) {
        if (argc != 4) return usage();
        return write_page_image(argv[2], argv[3]);
    }
    if (std::strcmp(argv[1], "--searchable-pdf") == 0) {
        if (argc != 3) return usage();
        return write_searchable(argv[2]);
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
