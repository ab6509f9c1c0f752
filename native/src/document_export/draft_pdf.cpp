#include "document_export/draft_pdf.h"

#include <cmath>

#include "document_export/pdf_layout.h"

namespace pelmiran::document_export {

namespace {

constexpr std::string_view kUnreadable = "The draft could not be laid out as a PDF";
// Far above any draft (a 1.5 MB draft has some tens of thousands of paragraphs), low enough
// that a malformed request cannot hold the writer for long.
constexpr std::size_t kMaxParagraphs = 500000;
constexpr std::size_t kMaxRuns = 2000000;

Result<std::string> unreadable(std::string_view why) {
    return Err(std::string(kUnreadable) + ": " + std::string(why));
}

// An optional flag; anything but a boolean is refused.
bool flag(const Json& object, const char* key, bool& ok) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return false;
    if (!found->is_boolean()) ok = false;
    return found->is_boolean() && found->get<bool>();
}

// An optional number of points within [low, high].
double points(const Json& object, const char* key, double fallback, double low, double high,
              bool& ok) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    if (!found->is_number()) {
        ok = false;
        return fallback;
    }
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < low || value > high) ok = false;
    return value;
}

}  // namespace

Result<std::string> render_draft_pdf(const Json& document) {
    if (!document.is_object()) return unreadable("it is not a document");
    auto list = document.find("paragraphs");
    if (list == document.end() || !list->is_array()) return unreadable("it has no paragraphs");
    if (list->size() > kMaxParagraphs) return unreadable("it has too many paragraphs");

    std::vector<PdfParagraph> paragraphs;
    paragraphs.reserve(list->size());
    std::size_t runs = 0;
    for (const Json& item : *list) {
        if (!item.is_object()) return unreadable("a paragraph is not an object");
        bool ok = true;
        PdfParagraph paragraph;
        const auto align = item.find("align");
        const std::string alignment =
            align != item.end() && align->is_string() ? align->get<std::string>() : "left";
        if (align != item.end() && !align->is_null() && !align->is_string()) ok = false;
        if (alignment == "left")
            paragraph.align = PdfAlign::Left;
        else if (alignment == "center")
            paragraph.align = PdfAlign::Center;
        else if (alignment == "right")
            paragraph.align = PdfAlign::Right;
        else if (alignment == "both")
            paragraph.align = PdfAlign::Justify;
        else
            return unreadable("a paragraph's alignment is unknown");
        paragraph.size = points(item, "size", 12, 6, 72, ok);
        paragraph.before = points(item, "before", 0, 0, 288, ok);
        paragraph.after = points(item, "after", 9, 0, 288, ok);
        paragraph.keep_with_next = flag(item, "keep_with_next", ok);
        auto pieces = item.find("runs");
        if (pieces == item.end() || !pieces->is_array())
            return unreadable("a paragraph has no runs");
        runs += pieces->size();
        if (runs > kMaxRuns) return unreadable("it has too many runs");
        for (const Json& piece : *pieces) {
            if (!piece.is_object()) return unreadable("a run is not an object");
            auto text = piece.find("text");
            if (text == piece.end() || !text->is_string()) return unreadable("a run has no text");
            paragraph.runs.push_back({text->get<std::string>(), flag(piece, "bold", ok),
                                      flag(piece, "italic", ok), flag(piece, "underline", ok)});
        }
        if (!ok) return unreadable("a paragraph's layout is out of range");
        paragraphs.push_back(std::move(paragraph));
    }
    auto title = document.find("title");
    std::string title_text =
        title != document.end() && title->is_string() ? title->get<std::string>() : "";
    if (title_text.empty()) title_text = "Legal draft";

    PdfPageLayout layout;
    layout.margin_left = 108;
    layout.styled_faces = true;
    return render_pdf(paragraphs, layout, {std::move(title_text), {}, {}});
}

}  // namespace pelmiran::document_export
