// Text of a 500-page PDF: extract_document (poppler, one text per page in the default reading
// order, trimmed into spans) against `pdftotext file.pdf /dev/null` on the same file, in pages
// per second. The PDF is printed once by enscript and ps2pdf: 60 lines of prose per page.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "document_foundation/extraction.h"

namespace fs = std::filesystem;
using namespace pelmiran::document_foundation;

namespace {

constexpr int kPages = 500;

struct Pdf {
    fs::path folder;
    fs::path file;
    bool made = false;
    Pdf() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-pdf-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        file = folder / "book.pdf";
        {
            std::ofstream text(folder / "book.txt");
            for (int page = 1; page <= kPages; ++page) {
                if (page > 1) text << '\f';
                for (int line = 1; line <= 60; ++line)
                    text << "Page " << page << " line " << line
                         << ": the petitioner submits that the impugned order is bad in law.\n";
            }
        }
        const std::string command = "cd '" + folder.string() +
                                    "' && enscript -B -q -p book.ps book.txt && ps2pdf book.ps "
                                    "book.pdf";
        made = std::system(command.c_str()) == 0;
    }
    ~Pdf() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Pdf& pdf() {
    static const Pdf p;
    return p;
}

void BM_PdfText500Pages_Ours(benchmark::State& st) {
    if (!pdf().made) return st.SkipWithError("could not print the PDF");
    for (auto _ : st) {
        const ExtractionOutcome out = extract_document(pdf().file, "pdf");
        if (out.state != "complete" || out.page_count != kPages)
            return st.SkipWithError(("unexpected outcome: " + out.state).c_str());
        benchmark::DoNotOptimize(out.spans.data());
    }
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfText500Pages_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PdfText500Pages_Baseline(benchmark::State& st) {
    if (!pdf().made) return st.SkipWithError("could not print the PDF");
    const std::string command = "pdftotext '" + pdf().file.string() + "' /dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("pdftotext failed");
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfText500Pages_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
