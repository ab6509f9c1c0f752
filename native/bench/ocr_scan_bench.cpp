// Recognition of a scanned PDF of 40 A4 pages (300 dpi, English lines and Hindi lines on every
// page, no text layer) through the road the job runner takes: the file handed to the
// pelmiran-extract helper for its text layer, then each page to a helper of its own on the
// pool of engines, the outcome composed in page order. Against the same work by hand on the
// same number of engines: `pdftoppm` rendering one page at 300 dpi piped into
// `tesseract - - -l eng+hin`, that many pages at once (xargs -P), each engine single-threaded.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/extraction.h"
#include "document_foundation/ocr_pool.h"

namespace fs = std::filesystem;
using namespace pelmiran::document_foundation;

namespace {

constexpr int kPages = 40;
constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PDF of full-page greyscale JPEGs and nothing else, as a scanner writes it.
bool write_scan_pdf(const fs::path& path, const std::vector<fs::path>& jpegs) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalog, 2: page tree; then per page: page, content, image.
    std::string kids;
    for (std::size_t i = 0; i < jpegs.size(); ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(jpegs.size()) + " >>");
    const std::string draw = "q 595 0 0 842 0 0 cm /Im1 Do Q";
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const std::size_t id = 3 + 3 * i;
        const std::string bytes = read_all(jpegs[i]);
        if (bytes.empty()) return false;
        object(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << "
            "/Im1 " +
            std::to_string(id + 2) + " 0 R >> >> /Contents " + std::to_string(id + 1) + " 0 R >>");
        object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
               "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
               std::to_string(kHeight) +
               " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream");
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return static_cast<bool>(out);
}

struct Scan {
    fs::path folder;
    fs::path file;
    bool made = true;
    Scan() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-scan-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        file = folder / "scan.pdf";
        std::vector<fs::path> jpegs;
        for (int i = 1; i <= kPages; ++i) {
            const fs::path page = folder / ("page" + std::to_string(i) + ".jpg");
            // A dozen typed English lines and three Hindi ones, as a court order's page.
            std::string command = "/usr/bin/convert -size " + std::to_string(kWidth) + "x" +
                                  std::to_string(kHeight) +
                                  " xc:white -fill black -font DejaVu-Sans -pointsize 40";
            for (int line = 0; line < 12; ++line)
                command += " -annotate +150+" + std::to_string(300 + line * 120) + " 'Page " +
                           std::to_string(i) + " line " + std::to_string(line + 1) +
                           ": the petitioner submits that the order is bad in law'";
            command +=
                " -font /usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf -pointsize "
                "48";
            for (int line = 0; line < 3; ++line)
                command += " -annotate +150+" + std::to_string(1900 + line * 140) +
                           " 'न्यायालय ने याचिका स्वीकार की और सुनवाई की तारीख तय की'";
            command += " -type Grayscale -quality 85 '" + page.string() + "'";
            made = made && std::system(command.c_str()) == 0;
            jpegs.push_back(page);
        }
        made = made && write_scan_pdf(file, jpegs);
    }
    ~Scan() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Scan& scan() {
    static const Scan s;
    return s;
}

void BM_OcrScan40Pages_Ours(benchmark::State& st) {
    if (!scan().made) return st.SkipWithError("could not make the scan");
    for (auto _ : st) {
        const int fd = ::open(scan().file.c_str(), O_RDONLY | O_CLOEXEC);
        const ExtractionOutcome out = extract_confined(fd, "pdf", {});
        ::close(fd);
        if (out.state != "complete" || out.page_count != kPages ||
            out.quality_report.contains("pagesNotRecognised"))
            return st.SkipWithError(
                ("unexpected outcome: " + out.state + " " + out.quality_report.dump()).c_str());
        benchmark::DoNotOptimize(out.spans.data());
    }
    st.counters["engines"] = static_cast<double>(default_ocr_engines());
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcrScan40Pages_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_OcrScan40Pages_Baseline(benchmark::State& st) {
    if (!scan().made) return st.SkipWithError("could not make the scan");
    const std::size_t engines = default_ocr_engines();
    const std::string command =
        "seq 1 " + std::to_string(kPages) + " | OMP_THREAD_LIMIT=1 xargs -P " +
        std::to_string(engines) + " -I{} sh -c \"pdftoppm -f {} -l {} -r 300 -gray '" +
        scan().file.string() + "' | tesseract - - -l eng+hin >/dev/null 2>&1\"";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("tesseract failed");
    st.counters["engines"] = static_cast<double>(engines);
    st.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPages),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcrScan40Pages_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
