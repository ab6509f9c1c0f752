#include "document_foundation/operations/recognised_pages.h"

#include <algorithm>

#include "db/sqlite.h"
#include "document_foundation/ocr.h"

namespace pelmiran::document_foundation {

std::vector<PageSource> page_sources_of_report(std::string_view report) {
    std::vector<PageSource> pages;
    auto parsed = parse_json(report);
    if (!parsed.ok() || !parsed->is_object()) return pages;
    const auto records = parsed->find("pages");
    if (records == parsed->end() || !records->is_array()) return pages;
    for (const Json& r : *records) {
        if (!r.is_object()) continue;
        const auto page = r.find("page");
        const auto source = r.find("source");
        if (page == r.end() || !page->is_number_integer() || source == r.end() ||
            !source->is_string())
            continue;
        PageSource p{page->get<std::int64_t>(), source->get<std::string>(), std::nullopt};
        if (p.page < 1) continue;
        if (const auto c = r.find("confidence"); c != r.end() && c->is_number_integer())
            p.confidence =
                static_cast<int>(std::clamp<std::int64_t>(c->get<std::int64_t>(), 0, 100));
        pages.push_back(std::move(p));
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const PageSource& a, const PageSource& b) { return a.page < b.page; });
    return pages;
}

Result<std::vector<PageSource>> read_page_sources(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT quality_report_json FROM document_versions WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::vector<PageSource>();
    PELMIRAN_TRY_ASSIGN(auto report, stmt->read_named<std::optional<std::string>>(0));
    return page_sources_of_report(report.value_or(""));
}

std::vector<PageSource> low_confidence_pages(const std::vector<PageSource>& pages) {
    std::vector<PageSource> low;
    for (const PageSource& p : pages)
        if (p.recognised() && p.confidence && *p.confidence < kLowOcrConfidence) low.push_back(p);
    std::stable_sort(low.begin(), low.end(), [](const PageSource& a, const PageSource& b) {
        return *a.confidence < *b.confidence;
    });
    return low;
}

OrderedJson page_sources_json(const std::vector<PageSource>& pages) {
    OrderedJson out = OrderedJson::array();
    for (const PageSource& p : pages) {
        OrderedJson r = OrderedJson::object();
        r["page"] = p.page;
        r["source"] = p.source;
        if (p.confidence) r["confidence"] = *p.confidence;
        out.push_back(std::move(r));
    }
    return out;
}

OrderedJson low_confidence_json(const std::vector<PageSource>& low) {
    OrderedJson out = OrderedJson::array();
    for (const PageSource& p : low) {
        OrderedJson r = OrderedJson::object();
        r["page"] = p.page;
        r["confidence"] = *p.confidence;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> kept_word_layer_text(std::int64_t page, const RecognisedPage& ocr) {
    if (ocr.width < 1 || ocr.height < 1) return std::nullopt;
    return json_text(word_layer_json({page, ocr.width, ocr.height, ocr.lines}));
}

std::optional<PageWordLayer> kept_word_layer(std::string_view text) {
    auto parsed = parse_json(text, 16);
    if (!parsed.ok()) return std::nullopt;
    auto layer = word_layer_from_json(parsed.value());
    if (!layer.ok()) return std::nullopt;
    return std::move(layer).value();
}

Status replace_word_layers(Database& db, std::string_view version_id,
                           const std::vector<PageWordLayer>& layers) {
    PELMIRAN_TRY(
        execute(db, "DELETE FROM recognised_word_layers WHERE document_version_id=?1", version_id));
    for (const PageWordLayer& layer : layers)
        PELMIRAN_TRY(execute(db,
                             "INSERT INTO recognised_word_layers(document_version_id, page, "
                             "image_width, image_height, lines_json) VALUES (?1, ?2, ?3, ?4, ?5)",
                             version_id, layer.page, layer.width, layer.height,
                             json_text(layer_lines_json(layer.lines))));
    return Ok();
}

Result<std::map<std::int64_t, PageWordLayer>> read_word_layers(Database& db,
                                                               std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT page, image_width, image_height, lines_json FROM "
                                  "recognised_word_layers WHERE document_version_id=?1 "
                                  "ORDER BY page"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    std::map<std::int64_t, PageWordLayer> layers;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        PageWordLayer layer;
        PELMIRAN_TRY_ASSIGN(layer.page, stmt->read_named<std::int64_t>(0));
        PELMIRAN_TRY_ASSIGN(auto width, stmt->read_named<std::int64_t>(1));
        PELMIRAN_TRY_ASSIGN(auto height, stmt->read_named<std::int64_t>(2));
        if (width < 1 || height < 1 || width > (1 << 20) || height > (1 << 20))
            return Err("Word layer is damaged");
        layer.width = static_cast<int>(width);
        layer.height = static_cast<int>(height);
        PELMIRAN_TRY_ASSIGN(auto text, stmt->read_named<std::string>(3));
        auto parsed = parse_json(text, 16);
        if (!parsed.ok()) return Err("Word layer is damaged");
        PELMIRAN_TRY_ASSIGN(layer.lines,
                            layer_lines_from_json(parsed.value(), layer.width, layer.height));
        layers.emplace(layer.page, std::move(layer));
    }
    return layers;
}

}  // namespace pelmiran::document_foundation
