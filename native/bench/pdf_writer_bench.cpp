// A 200-page draft as a PDF: the layout form as the page sends it (its JSON text read, the form
// read, every paragraph shaped, broken, paginated and written by the document writer) against
// `pango-view --output=x.pdf` setting the same text in the same face and width, the baseline
// (pango1.0-tools). Also the peak memory the command adds while it reads the form and writes the
// PDF (its arguments arrive parsed), over the PDF's size (goal: under 3), written to
// $PELMIRAN_BENCH_FIGURES as DraftPdf200PagesHostPeak.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "document_export/layout_form.h"
#include "document_export/pdf_writer.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace pelmiran;
using namespace pelmiran::document_export;

namespace {

constexpr int kParagraphs = 1300;

// A paragraph of a petition's grounds, about five lines; every tenth one in Hindi.
std::string paragraph_text(int i) {
    if (i % 10 == 9)
        return "याचिकाकर्ता " + std::to_string(i) +
               " यह निवेदन करता है कि आक्षेपित आदेश विधि के विपरीत है और उसे निरस्त किया "
               "जाना चाहिए, क्योंकि निचली अदालत ने साक्ष्य का उचित मूल्यांकन नहीं किया और "
               "अभिलेख पर उपलब्ध दस्तावेजों की अनदेखी की।";
    return "Ground " + std::to_string(i) +
           ": the petitioner respectfully submits that the impugned order is bad in law and on "
           "facts, since the learned court below failed to appreciate the evidence on record, "
           "ignored the documents produced by the petitioner and proceeded on conjecture "
           "without giving the petitioner a reasonable opportunity of being heard in the matter.";
}

struct Fixture {
    fs::path folder;
    std::string form_text;  // the layout form, as JSON text
    bool made = false;
    Fixture() {
        std::string tmpl =
            (fs::temp_directory_path() / "pelmiran-pdf-writer-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        Json blocks = Json::array();
        std::ofstream text(folder / "draft.txt");
        for (int i = 0; i < kParagraphs; ++i) {
            const std::string t = paragraph_text(i);
            blocks.push_back(
                {{"align", "both"}, {"after", 9}, {"runs", Json::array({{{"text", t}}})}});
            text << t << "\n\n";
        }
        form_text = Json{{"title", "Writ petition"},
                         {"created", "2026-12-17T10:30:00Z"},
                         {"blocks", std::move(blocks)}}
                        .dump();
        made = text.good();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

Result<WrittenPdf> write_form(const std::string& text) {
    PELMIRAN_TRY_ASSIGN(auto form, parse_json(text));
    PELMIRAN_TRY_ASSIGN(auto layout, read_layout_form(form, draft_form()));
    return write_pdf(layout);
}

void BM_DraftPdf200Pages_Ours(benchmark::State& st) {
    const Fixture& f = fixture();
    if (!f.made) return st.SkipWithError("could not write the draft");
    // Fontconfig's font list and the faces are loaded once, as in the running host.
    auto warm = write_form(f.form_text);
    if (!warm.ok()) return st.SkipWithError(warm.error().c_str());
    std::size_t size = 0;
    int pages = 0;
    for (auto _ : st) {
        auto pdf = write_form(f.form_text);
        size = pdf.ok() ? pdf.value().bytes.size() : 0;
        pages = pdf.ok() ? pdf.value().pages : 0;
    }
    // The memory the command adds: its arguments arrive parsed, so from the form read on.
    const Json form = parse_json(f.form_text).value();
    const double peak_kib = peak_added_kib([&] {
        auto layout = read_layout_form(form, draft_form());
        benchmark::DoNotOptimize(write_pdf(layout.value()));
    });
    if (pages < 200) return st.SkipWithError("the draft is shorter than 200 pages");
    st.counters["pages"] = pages;
    st.counters["pdf_mb"] = static_cast<double>(size) / 1e6;
    st.counters["peak_added_mb"] = peak_kib * 1024 / 1e6;
    const double ratio = peak_kib * 1024 / static_cast<double>(size);
    st.counters["peak_over_pdf"] = ratio;
    if (const char* figures = std::getenv("PELMIRAN_BENCH_FIGURES"))
        std::ofstream(figures, std::ios::app) << "DraftPdf200PagesHostPeak\t" << ratio << "\n";
}
BENCHMARK(BM_DraftPdf200Pages_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DraftPdf200Pages_Baseline(benchmark::State& st) {
    const Fixture& f = fixture();
    if (!f.made) return st.SkipWithError("could not write the draft");
    // The same face, size, column width (A4 less 1.5 and 1 inch) and spacing, justified.
    const std::string command =
        "pango-view --no-display --dpi=72 --font='Noto Serif 12' "
        "--width=415 --wrap=word-char --justify --line-spacing=2 "
        "--output='" +
        (f.folder / "x.pdf").string() + "' '" + (f.folder / "draft.txt").string() + "' 2>/dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("pango-view failed");
}
BENCHMARK(BM_DraftPdf200Pages_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
