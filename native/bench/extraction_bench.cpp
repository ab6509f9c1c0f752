// Text of a 500-page PDF: the extraction road the job runner takes (the file handed to the
// pelmiran-extract helper, poppler there, one text per page in the default reading order,
// trimmed into spans, the answer read back) against `pdftotext file.pdf /dev/null` on the same
// file, in pages per second. The PDF is printed once by enscript and ps2pdf: 60 lines of prose
// per page.
//
// Recognition of 10 scanned pages (300 dpi, rendered once by ImageMagick): the helper on each
// page against `tesseract page.png - -l eng+hin` on the same pages, one thread each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/extraction.h"

namespace fs = std::filesystem;
using namespace pelmiran::document_foundation;

namespace {

// Sets the form-feed count in the generated text, the page count each extraction must return, and
// the numerator of both PDF rates, so the three stay in step.
constexpr int kPages = 500;

// Owns a temporary folder for the whole run. Callers must check made before using file, because a
// failed print leaves only the path.
struct Pdf {
    fs::path folder;
    fs::path file;
    bool made = false;
    Pdf() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string rather than a literal.
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-pdf-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        file = folder / "book.pdf";
        {
            // The inner block closes the stream, and so flushes it, before enscript opens the same
            // file.
            std::ofstream text(folder / "book.txt");
            for (int page = 1; page <= kPages; ++page) {
                // The form feed goes between pages and not after the last one: 500 pages take 499
                // breaks, with no blank page at the end to upset the count check.
                if (page > 1) text << '\f';
                for (int line = 1; line <= 60; ++line)
                    text << "Page " << page << " line " << line
                         << ": the petitioner submits that the impugned order is bad in law.\n";
            }
        }
        // The steps are chained with &&, so the exit status is zero only if the folder change,
        // enscript and ps2pdf all succeed.
        const std::string command = "cd '" + folder.string() +
                                    "' && enscript -B -q -p book.ps book.txt && ps2pdf book.ps "
                                    "book.pdf";
        made = std::system(command.c_str()) == 0;
    }
    ~Pdf() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Pdf& pdf() {
    // Built on the first call, shared by both PDF benchmarks and removed at exit.
    static const Pdf p;
    return p;
}

void BM_PdfText500Pages_Ours(benchmark::State& st) {
    // This first use of pdf() stands before the loop, which keeps printing the file out of the
    // measured time.
    if (!pdf().made) return st.SkipWithError("could not print the PDF");
    for (auto _ : st) {
        // Each iteration opens the file afresh, so reading starts at offset zero, and closes the
        // descriptor itself after the call.
        const int fd = ::open(pdf().file.c_str(), O_RDONLY | O_CLOEXEC);
        const ExtractionOutcome out = extract_confined(fd, "pdf", {});
        ::close(fd);
        // A partial result would look like a faster run, so anything short of all 500 pages ends
        // the benchmark with an error.
        if (out.state != "complete" || out.page_count != kPages)
            return st.SkipWithError(("unexpected outcome: " + out.state).c_str());
        benchmark::DoNotOptimize(out.spans.data());
    }
    // kIsRate divides by elapsed time: 5 iterations of 500 pages taking 10 s in total would report
    // 250 pages per second.
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
// Wall-clock time is needed because the work happens in a child process, whose CPU time the
// benchmark's own CPU clock would miss.
BENCHMARK(BM_PdfText500Pages_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PdfText500Pages_Baseline(benchmark::State& st) {
    if (!pdf().made) return st.SkipWithError("could not print the PDF");
    // Each timed run also includes starting the shell and pdftotext.
    const std::string command = "pdftotext '" + pdf().file.string() + "' /dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("pdftotext failed");
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfText500Pages_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

constexpr int kScanPages = 10;

struct Scans {
    fs::path folder;
    std::vector<fs::path> pages;
    // Starts true because the loop below combines it with the result of each page.
    bool made = true;
    Scans() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-ocr-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        for (int i = 1; i <= kScanPages; ++i) {
            const fs::path page = folder / ("page" + std::to_string(i) + ".png");
            // An A4 page at 300 dpi with a dozen typed lines, as a scanner gives it.
            std::string command =
                "/usr/bin/convert -size 2480x3508 xc:white -font DejaVu-Sans "
                "-pointsize 40 -fill black -type Grayscale";
            // Baselines run from y = 300 to 300 + 11 * 120 = 1620, well within the page height of
            // 3508.
            for (int line = 0; line < 12; ++line)
                command += " -annotate +150+" + std::to_string(300 + line * 120) + " 'Page " +
                           std::to_string(i) + " line " + std::to_string(line + 1) +
                           ": the petitioner submits that the order is bad in law'";
            command += " '" + page.string() + "'";
            // After one failure the short circuit skips the remaining renders; their paths are
            // still listed, so made must be checked first.
            made = made && std::system(command.c_str()) == 0;
            pages.push_back(page);
        }
    }
    ~Scans() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Scans& scans() {
    static const Scans s;
    return s;
}

void BM_Ocr10Pages_Ours(benchmark::State& st) {
    if (!scans().made) return st.SkipWithError("could not render the pages");
    for (auto _ : st) {
        // One iteration covers all ten pages, with a separate extraction call for each, matching
        // the baseline's one tesseract process per page.
        for (const fs::path& page : scans().pages) {
            const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
            const ExtractionOutcome out = extract_confined(fd, "png", {});
            ::close(fd);
            // Only the state is checked; the recognised text is not compared with what was drawn.
            if (out.state != "complete")
                return st.SkipWithError(("unexpected outcome: " + out.state).c_str());
        }
    }
    st.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(st.iterations() * kScanPages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ocr10Pages_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ocr10Pages_Baseline(benchmark::State& st) {
    if (!scans().made) return st.SkipWithError("could not render the pages");
    for (auto _ : st) {
        for (const fs::path& page : scans().pages) {
            // OMP_THREAD_LIMIT=1 holds tesseract's OpenMP work to one thread; the recognised text
            // and the messages are both discarded.
            const std::string command =
                "OMP_THREAD_LIMIT=1 tesseract '" + page.string() + "' - -l eng+hin >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return st.SkipWithError("tesseract failed");
        }
    }
    st.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(st.iterations() * kScanPages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ocr10Pages_Baseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
