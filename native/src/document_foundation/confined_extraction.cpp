#include "document_foundation/confined_extraction.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "document_foundation/confined_process.h"
#include "text/utf8_check.h"

#ifndef PELMIRAN_EXTRACT_BUILD_PATH
#define PELMIRAN_EXTRACT_BUILD_PATH ""
#endif

namespace pelmiran::document_foundation {

namespace {

constexpr std::size_t kMaxJsonDepth = 16;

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
    return Json{{"state", o.state},
                {"quality", o.quality},
                {"pageCount", o.page_count ? Json(*o.page_count) : Json(nullptr)},
                {"language", o.language ? Json(*o.language) : Json(nullptr)},
                {"reviewReason", o.review_reason ? Json(*o.review_reason) : Json(nullptr)},
                {"needsOcr", o.needs_ocr},
                {"qualityReport", o.quality_report},
                {"spans", std::move(spans)}};
}

Result<ExtractionOutcome> outcome_from_json(std::string_view text) {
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
    if (too_deep || j.is_discarded() || !j.is_object())
        return Err("the document reader gave an answer that could not be read");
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
        return Err("the document reader gave an answer that could not be read");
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
    if (spans == j.end() || !spans->is_array())
        return Err("the document reader gave an answer that could not be read");
    // Offsets are counted here again from the texts, never taken from the helper.
    std::int64_t offset = 0;
    for (const Json& s : *spans) {
        if (!s.is_object() || !s.contains("text") || !s["text"].is_string() ||
            !s.contains("page") || !s["page"].is_number_integer())
            return Err("the document reader gave an answer that could not be read");
        ExtractedSpan span;
        span.text = s["text"].get<std::string>();
        span.page = s["page"].get<std::int64_t>();
        if (s.contains("paragraph") && s["paragraph"].is_number_integer())
            span.paragraph = s["paragraph"].get<std::int64_t>();
        if (span.page < 1 || span.text.empty())
            return Err("the document reader gave an answer that could not be read");
        span.start_offset = offset;
        offset += static_cast<std::int64_t>(span.text.size());
        span.end_offset = offset;
        o.spans.push_back(std::move(span));
    }
    return o;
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

ExtractionOutcome extract_confined(int fd, std::string_view extension,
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
    auto outcome = outcome_from_json(answer.value());
    if (!outcome.ok()) return helper_failure(outcome.error());
    return std::move(outcome).value();
}

}  // namespace pelmiran::document_foundation
