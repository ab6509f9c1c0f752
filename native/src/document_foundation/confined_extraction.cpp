#include "document_foundation/confined_extraction.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "document_foundation/confined_process.h"
#include "document_foundation/ocr_pool.h"
#include "text/utf8_check.h"
#include "text/white_space.h"

#ifndef PELMIRAN_EXTRACT_BUILD_PATH
#define PELMIRAN_EXTRACT_BUILD_PATH ""
#endif

namespace pelmiran::document_foundation {

namespace {

constexpr std::size_t kMaxJsonDepth = 16;
constexpr std::string_view kUnreadableAnswer =
    "the document reader gave an answer that could not be read";

ExtractionOutcome helper_failure(std::string text) {
    ExtractionOutcome out = failed_extraction_outcome(text);
    out.job_error = "extraction_failed: " + text;
    return out;
}

}  // namespace

Json outcome_json(const ExtractionOutcome& o) {
    Json spans = Json::array();
    for (const ExtractedSpan& s : o.spans)
        spans.push_back({{"paragraph", s.paragraph ? Json(*s.paragraph) : Json(nullptr)},
                         {"text", s.text},
                         {"page", s.page}});
    Json layers = Json::array();
    for (const PageWordLayer& layer : o.word_layers) layers.push_back(word_layer_json(layer));
    return Json{{"state", o.state},
                {"quality", o.quality},
                {"pageCount", o.page_count ? Json(*o.page_count) : Json(nullptr)},
                {"language", o.language ? Json(*o.language) : Json(nullptr)},
                {"reviewReason", o.review_reason ? Json(*o.review_reason) : Json(nullptr)},
                {"needsOcr", o.needs_ocr},
                {"qualityReport", o.quality_report},
                {"spans", std::move(spans)},
                {"wordLayers", std::move(layers)}};
}

namespace {

// The helper's answer parsed as outside input: UTF-8 without NUL, nested only so deep.
Result<Json> parse_answer(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !is_valid_utf8(text))
        return Err("the document reader answered text that is not UTF-8");
    bool too_deep = false;
    Json j = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t, Json&) {
            if (static_cast<std::size_t>(depth) > kMaxJsonDepth) too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep || j.is_discarded() || !j.is_object()) return Err(std::string(kUnreadableAnswer));
    return j;
}

Result<ExtractionOutcome> outcome_from_value(const Json& j);

}  // namespace

Result<ExtractionOutcome> outcome_from_json(std::string_view text) {
    PELMIRAN_TRY_ASSIGN(Json j, parse_answer(text));
    return outcome_from_value(j);
}

namespace {

Result<ExtractionOutcome> outcome_from_value(const Json& j) {
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    ExtractionOutcome o;
    static constexpr std::string_view kStates[] = {"complete", "limited", "needs_ocr",
                                                   "unsupported", "failed"};
    static constexpr std::string_view kQualities[] = {"good", "limited", "unavailable", "failed"};
    const auto state = text_of("state");
    const auto quality = text_of("quality");
    const auto known = [](const auto& list, const std::optional<std::string>& v) {
        if (!v) return false;
        for (std::string_view s : list)
            if (s == *v) return true;
        return false;
    };
    if (!known(kStates, state) || !known(kQualities, quality))
        return Err(std::string(kUnreadableAnswer));
    o.state = *state;
    o.quality = *quality;
    o.language = text_of("language");
    o.review_reason = text_of("reviewReason");
    if (const auto it = j.find("pageCount"); it != j.end() && it->is_number_integer()) {
        const auto pages = it->get<std::int64_t>();
        if (pages > 0) o.page_count = pages;
    }
    if (const auto it = j.find("needsOcr"); it != j.end() && it->is_boolean())
        o.needs_ocr = it->get<bool>();
    if (const auto it = j.find("qualityReport"); it != j.end() && it->is_object())
        o.quality_report = *it;
    const auto spans = j.find("spans");
    if (spans == j.end() || !spans->is_array()) return Err(std::string(kUnreadableAnswer));
    // Offsets are counted here again from the texts, never taken from the helper.
    std::int64_t offset = 0;
    for (const Json& s : *spans) {
        if (!s.is_object() || !s.contains("text") || !s["text"].is_string() ||
            !s.contains("page") || !s["page"].is_number_integer())
            return Err(std::string(kUnreadableAnswer));
        ExtractedSpan span;
        span.text = s["text"].get<std::string>();
        span.page = s["page"].get<std::int64_t>();
        if (s.contains("paragraph") && s["paragraph"].is_number_integer())
            span.paragraph = s["paragraph"].get<std::int64_t>();
        if (span.page < 1 || span.text.empty()) return Err(std::string(kUnreadableAnswer));
        span.start_offset = offset;
        offset += static_cast<std::int64_t>(span.text.size());
        span.end_offset = offset;
        o.spans.push_back(std::move(span));
    }
    // Absent from an answer that recognised nothing.
    if (const auto layers = j.find("wordLayers"); layers != j.end()) {
        if (!layers->is_array()) return Err(std::string(kUnreadableAnswer));
        for (const Json& l : *layers) {
            auto layer = word_layer_from_json(l);
            if (!layer.ok() || (!o.word_layers.empty() && layer->page <= o.word_layers.back().page))
                return Err(std::string(kUnreadableAnswer));
            o.word_layers.push_back(std::move(layer).value());
        }
    }
    return o;
}

}  // namespace

Json text_layer_json(const PdfTextLayer& layer) {
    return Json{{"layer",
                 {{"texts", layer.texts},
                  {"recognise", layer.to_recognise},
                  {"scanned", layer.scanned},
                  {"pagesLeft", layer.pages_left}}}};
}

Result<PdfTextLayer> text_layer_from_json(const Json& j) {
    const auto bad = [] { return Err(std::string(kUnreadableAnswer)); };
    if (!j.is_object()) return bad();
    const auto texts = j.find("texts");
    const auto pages = j.find("recognise");
    const auto scanned = j.find("scanned");
    const auto left = j.find("pagesLeft");
    if (texts == j.end() || !texts->is_array() || pages == j.end() || !pages->is_array() ||
        scanned == j.end() || !scanned->is_boolean() || left == j.end() || !left->is_boolean())
        return bad();
    PdfTextLayer layer;
    for (const Json& t : *texts) {
        if (!t.is_string()) return bad();
        layer.texts.push_back(t.get<std::string>());
    }
    // Page numbers that name pages of this document, ascending, within the page limit.
    if (pages->size() > static_cast<std::size_t>(kOcrPageLimit)) return bad();
    for (const Json& p : *pages) {
        if (!p.is_number_integer()) return bad();
        const auto page = p.get<std::int64_t>();
        if (page < 1 || page > static_cast<std::int64_t>(layer.texts.size()) ||
            (!layer.to_recognise.empty() && page <= layer.to_recognise.back()))
            return bad();
        layer.to_recognise.push_back(static_cast<int>(page));
    }
    layer.scanned = scanned->get<bool>();
    layer.pages_left = left->get<bool>();
    return layer;
}

Json recognised_page_json(const RecognisedPage& page) {
    Json j{{"confidence", page.confidence}, {"text", page.text}};
    if (page.width > 0 && page.height > 0) {
        j["width"] = page.width;
        j["height"] = page.height;
        j["lines"] = layer_lines_json(page.lines);
    }
    return j;
}

Result<RecognisedPage> recognised_page_from_json(std::string_view text) {
    PELMIRAN_TRY_ASSIGN(Json j, parse_answer(text));
    const auto t = j.find("text");
    const auto c = j.find("confidence");
    if (t == j.end() || !t->is_string() || c == j.end() || !c->is_number_integer())
        return Err(std::string(kUnreadableAnswer));
    RecognisedPage page;
    page.text = std::string(trim_white_space(t->get<std::string>()));
    page.confidence = static_cast<int>(std::clamp<std::int64_t>(c->get<std::int64_t>(), 0, 100));
    // The places of the words, when the helper gives them, are checked like the rest.
    if (const auto lines = j.find("lines"); lines != j.end()) {
        const auto w = j.find("width");
        const auto h = j.find("height");
        if (w == j.end() || !w->is_number_integer() || h == j.end() || !h->is_number_integer())
            return Err(std::string(kUnreadableAnswer));
        const auto width = w->get<std::int64_t>(), height = h->get<std::int64_t>();
        if (width < 1 || height < 1 || width > (1 << 20) || height > (1 << 20))
            return Err(std::string(kUnreadableAnswer));
        page.width = static_cast<int>(width);
        page.height = static_cast<int>(height);
        auto read = layer_lines_from_json(*lines, page.width, page.height);
        if (!read.ok()) return Err(std::string(kUnreadableAnswer));
        page.lines = std::move(read).value();
    }
    return page;
}

std::string extraction_helper_path() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Beside the program in a build tree; in libexec/pelmiran/ once installed.
        const auto bin = self.parent_path();
        for (const auto& candidate :
             {bin / "pelmiran-extract", bin.parent_path() / "libexec/pelmiran/pelmiran-extract"}) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return PELMIRAN_EXTRACT_BUILD_PATH;
}

std::variant<ExtractionOutcome, PdfTextLayer> read_confined(int fd, std::string_view extension,
                                                            const ExtractionSettings& settings,
                                                            const std::function<bool()>& cancelled,
                                                            const ChildLimits& limits) {
    const std::string helper = extraction_helper_path();
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0)
        return helper_failure("the document reader (pelmiran-extract) is not installed");
    auto on_line = [&](const std::string& line) {
        int page = 0, pages = 0;
        if (settings.progress && std::sscanf(line.c_str(), "page %d of %d", &page, &pages) == 2 &&
            page > 0 && pages >= page)
            settings.progress(page, pages);
    };
    auto answer = run_confined({helper, std::string(extension), settings.ocr_languages}, fd, limits,
                               on_line, cancelled);
    if (!answer.ok()) {
        switch (answer.failure().kind) {
            case ChildFailure::Kind::TimedOut:
                return helper_failure("the document could not be read in time");
            case ChildFailure::Kind::Killed:
                return helper_failure(
                    "the document reader stopped while reading this document (too large or "
                    "damaged)");
            case ChildFailure::Kind::OutputTooLarge:
            case ChildFailure::Kind::OutputRefused:
                return helper_failure("the document holds more text than can be extracted");
            case ChildFailure::Kind::Cancelled:
                return helper_failure("the extraction was cancelled");
            case ChildFailure::Kind::Exited:
                return helper_failure("the document reader could not read this document");
            case ChildFailure::Kind::Start:
                return helper_failure("the document reader could not be started: " +
                                      answer.failure().message);
        }
    }
    auto parsed = parse_answer(answer.value());
    if (!parsed.ok()) return helper_failure(parsed.error());
    if (const auto layer = parsed.value().find("layer"); layer != parsed.value().end()) {
        auto read = text_layer_from_json(*layer);
        if (!read.ok()) return helper_failure(read.error());
        return std::move(read).value();
    }
    auto outcome = outcome_from_value(parsed.value());
    if (!outcome.ok()) return helper_failure(outcome.error());
    return std::move(outcome).value();
}

#ifdef PELMIRAN_TEST_HOOKS
namespace {
// Tests count the engine's calls: each page handed to a helper adds its number as one line to
// the file PELMIRAN_TEST_PAGE_LOG names.
void log_page_for_tests(int page) {
    const char* path = std::getenv("PELMIRAN_TEST_PAGE_LOG");
    if (path == nullptr || *path == '\0') return;
    const int out = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) return;
    const std::string line = std::to_string(page) + "\n";
    (void)!::write(out, line.data(), line.size());
    ::close(out);
}
}  // namespace
#endif

Result<PageRecognition> recognise_page_confined(int fd, int page, std::string_view languages,
                                                const std::function<bool()>& stop,
                                                const ChildLimits& limits) {
    const std::string helper = extraction_helper_path();
    if (helper.empty() || ::access(helper.c_str(), X_OK) != 0)
        return Err("the document reader (pelmiran-extract) is not installed");
#ifdef PELMIRAN_TEST_HOOKS
    log_page_for_tests(page);
#endif
    auto answer = run_confined({helper, "--page", std::to_string(page), std::string(languages)}, fd,
                               limits, {}, stop);
    const auto not_recognised = [](std::string_view note) {
        return PageRecognition{std::nullopt, std::string(note)};
    };
    if (!answer.ok()) {
        const ChildFailure& failure = answer.failure();
        switch (failure.kind) {
            case ChildFailure::Kind::Start:
                return Err("the document reader could not be started: " + failure.message);
            case ChildFailure::Kind::TimedOut:
                return not_recognised(kPageTookTooLong);
            case ChildFailure::Kind::Killed:
                // The processor-time bound ends the helper with SIGXCPU.
                return not_recognised(failure.code == SIGXCPU ? kPageTookTooLong : kPageUnreadable);
            default:
                return not_recognised(kPageUnreadable);
        }
    }
    auto read = recognised_page_from_json(answer.value());
    if (!read.ok()) return not_recognised(kPageUnreadable);
    return PageRecognition{std::move(read).value(), {}};
}

ExtractionOutcome extract_confined(int fd, std::string_view extension,
                                   const ExtractionSettings& settings,
                                   const std::function<bool()>& cancelled,
                                   const ChildLimits& limits, const ChildLimits& page_limits) {
    auto read = read_confined(fd, extension, settings, cancelled, limits);
    if (auto* done = std::get_if<ExtractionOutcome>(&read)) return std::move(*done);
    const PdfTextLayer& layer = std::get<PdfTextLayer>(read);

    std::mutex guard;
    std::optional<std::string> unstartable;
    std::map<int, PageRecognition> recognised;
    const int total = static_cast<int>(layer.to_recognise.size());
    const auto run_page = [&](int page, const std::function<bool()>& stop) {
        auto result = recognise_page_confined(fd, page, settings.ocr_languages, stop, page_limits);
        if (result.ok()) return std::move(result).value();
        std::lock_guard hold(guard);
        unstartable = result.error();
        return PageRecognition{};
    };
    const auto done = [&](int page, PageRecognition result) {
        std::lock_guard hold(guard);
        if (unstartable) return false;
        recognised[page] = std::move(result);
        if (settings.progress) settings.progress(static_cast<int>(recognised.size()), total);
        return true;
    };
    shared_ocr_pool().run(layer.to_recognise, settings.ocr_engines, run_page, done, cancelled);
    if (unstartable) return helper_failure(*unstartable);
    if (cancelled && cancelled()) return helper_failure("the extraction was cancelled");
    return recognised_pdf_outcome(layer, recognised, settings);
}

}  // namespace pelmiran::document_foundation
