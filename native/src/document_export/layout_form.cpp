#include "document_export/layout_form.h"

#include <cmath>

namespace pelmiran::document_export {

namespace {

// Far above any draft (a 1.5 MB draft has some tens of thousands of paragraphs), low enough
// that a malformed request cannot hold the writer for long.
constexpr std::size_t kMaxBlocks = 500000;
constexpr std::size_t kMaxRuns = 2000000;
constexpr std::size_t kMaxColumns = 64;
constexpr int kMaxTableDepth = 8;

class Reader {
  public:
    explicit Reader(const FormDefaults& d) : d_(d) {}

    Result<DocumentLayout> read(const Json& form) {
        if (!form.is_object()) return refuse("it is not a document");
        DocumentLayout doc;
        doc.page = d_.page;
        doc.footer = d_.footer;
        doc.title = text(form, "title");
        if (doc.title.empty()) doc.title = d_.title;
        doc.author = text(form, "author");
        doc.created = text(form, "created");
        doc.font = text(form, "font");
        doc.watermark = text(form, "watermark");
        if (!doc.created.empty() && !is_date_time(doc.created))
            return refuse("its date is not a date and time");
        if (auto page = form.find("page"); page != form.end() && !page->is_null()) {
            if (!page->is_object()) return refuse("its page is not an object");
            const std::string size = text(*page, "size");
            if (size == "Legal")
                doc.page.size = PageSize::Legal;
            else if (size.empty() || size == "A4")
                doc.page.size = PageSize::A4;
            else
                return refuse("its page size is unknown");
            doc.page.line_spacing = number(*page, "line_spacing", d_.page.line_spacing, 1, 3);
            if (auto m = page->find("margins"); m != page->end() && !m->is_null()) {
                if (!m->is_object()) return refuse("its margins are not an object");
                doc.page.margin_top = number(*m, "top", d_.page.margin_top, 18, 216);
                doc.page.margin_right = number(*m, "right", d_.page.margin_right, 18, 216);
                doc.page.margin_bottom = number(*m, "bottom", d_.page.margin_bottom, 18, 216);
                doc.page.margin_left = number(*m, "left", d_.page.margin_left, 18, 216);
            }
        }
        for (auto [key, band] : {std::pair{"header", &doc.header}, {"footer", &doc.footer}}) {
            auto found = form.find(key);
            if (found == form.end() || found->is_null()) continue;
            if (!found->is_object()) return refuse(std::string("its ") + key + " is not an object");
            *band = Band{text(*found, "left"), text(*found, "center"), text(*found, "right"),
                         number(*found, "size", 10, 6, 24)};
        }
        auto list = form.find("blocks");
        if (list == form.end()) list = form.find("paragraphs");
        if (list == form.end() || !list->is_array()) return refuse("it has no paragraphs");
        PELMIRAN_TRY_ASSIGN(doc.blocks, blocks(*list, 0));
        if (!ok_) return refuse("a paragraph's layout is out of range");
        return doc;
    }

  private:
    Result<DocumentLayout> refuse(std::string_view why) const {
        return Err(std::string(d_.refusal) + ": " + std::string(why));
    }

    // "2026-12-17", "2026-12-17T10:30:00", with "Z" or "+05:30" after the time.
    static bool is_date_time(std::string_view s) {
        auto digits = [&](std::size_t from, std::size_t n) {
            if (s.size() < from + n) return false;
            for (std::size_t i = from; i < from + n; ++i)
                if (s[i] < '0' || s[i] > '9') return false;
            return true;
        };
        if (!digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2))
            return false;
        if (s.size() == 10) return true;
        if (s.size() < 19 || s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) ||
            s[16] != ':' || !digits(17, 2))
            return false;
        std::string_view zone = s.substr(19);
        if (zone.starts_with('.')) {
            std::size_t n = 1;
            while (n < zone.size() && zone[n] >= '0' && zone[n] <= '9') ++n;
            zone = zone.substr(n);
        }
        return zone.empty() || zone == "Z" ||
               (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':');
    }

    std::string text(const Json& object, const char* key) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return {};
        if (!found->is_string()) {
            ok_ = false;
            return {};
        }
        return found->get<std::string>();
    }

    bool flag(const Json& object, const char* key) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return false;
        if (!found->is_boolean()) ok_ = false;
        return found->is_boolean() && found->get<bool>();
    }

    double number(const Json& object, const char* key, double fallback, double low, double high) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) return fallback;
        if (!found->is_number()) {
            ok_ = false;
            return fallback;
        }
        const double value = found->get<double>();
        if (!std::isfinite(value) || value < low || value > high) {
            ok_ = false;
            return fallback;
        }
        return value;
    }

    Result<std::vector<Block>> blocks(const Json& list, int depth) {
        std::vector<Block> out;
        out.reserve(list.size());
        for (const Json& item : list) {
            if (++block_count_ > kMaxBlocks)
                return Err(std::string(d_.refusal) + ": it has too many paragraphs");
            if (!item.is_object())
                return Err(std::string(d_.refusal) + ": a paragraph is not an object");
            const std::string kind = text(item, "kind");
            Block block;
            if (kind == "table") {
                PELMIRAN_TRY_ASSIGN(block.table, table(item, depth + 1));
            } else if (kind.empty() || kind == "paragraph") {
                PELMIRAN_TRY_ASSIGN(block.paragraph, paragraph(item));
            } else {
                return Err(std::string(d_.refusal) + ": a block's kind is unknown");
            }
            out.push_back(std::move(block));
        }
        return out;
    }

    Result<Paragraph> paragraph(const Json& item) {
        Paragraph p;
        const std::string align = text(item, "align");
        if (align.empty() || align == "left")
            p.align = Align::Left;
        else if (align == "center")
            p.align = Align::Center;
        else if (align == "right")
            p.align = Align::Right;
        else if (align == "both")
            p.align = Align::Justify;
        else
            return Err(std::string(d_.refusal) + ": a paragraph's alignment is unknown");
        p.size = number(item, "size", d_.size, 6, 72);
        p.before = number(item, "before", 0, 0, 288);
        p.after = number(item, "after", d_.after, 0, 288);
        p.keep_with_next = flag(item, "keep_with_next");
        p.indent = number(item, "indent", 0, 0, 288);
        p.hang = number(item, "hang", 18, 0, 288);
        p.marker = text(item, "marker");
        auto runs = item.find("runs");
        if (runs == item.end() || !runs->is_array())
            return Err(std::string(d_.refusal) + ": a paragraph has no runs");
        run_count_ += runs->size();
        if (run_count_ > kMaxRuns) return Err(std::string(d_.refusal) + ": it has too many runs");
        for (const Json& piece : *runs) {
            if (!piece.is_object())
                return Err(std::string(d_.refusal) + ": a run is not an object");
            auto t = piece.find("text");
            if (t == piece.end() || !t->is_string())
                return Err(std::string(d_.refusal) + ": a run has no text");
            p.runs.push_back({t->get_ref<const std::string&>(), flag(piece, "bold"),
                              flag(piece, "italic"), flag(piece, "underline"),
                              number(piece, "size", 0, 6, 72)});
        }
        return p;
    }

    Result<std::shared_ptr<Table>> table(const Json& item, int depth) {
        if (depth > kMaxTableDepth)
            return Err(std::string(d_.refusal) + ": its tables are nested too deep");
        auto t = std::make_shared<Table>();
        const std::string borders = text(item, "borders");
        if (borders.empty() || borders == "all")
            t->borders = Borders::All;
        else if (borders == "rows")
            t->borders = Borders::Rows;
        else if (borders == "none")
            t->borders = Borders::None;
        else
            return Err(std::string(d_.refusal) + ": a table's borders are unknown");
        if (auto widths = item.find("widths"); widths != item.end() && !widths->is_null()) {
            if (!widths->is_array() || widths->size() > kMaxColumns)
                return Err(std::string(d_.refusal) + ": a table's widths are not a list");
            for (const Json& w : *widths) {
                if (!w.is_number() || !std::isfinite(w.get<double>()) || w.get<double>() <= 0)
                    return Err(std::string(d_.refusal) + ": a table's widths are not a list");
                t->widths.push_back(w.get<double>());
            }
        }
        t->padding = number(item, "padding", t->padding, 0, 36);
        auto rows = item.find("rows");
        if (rows == item.end() || !rows->is_array())
            return Err(std::string(d_.refusal) + ": a table has no rows");
        for (const Json& r : *rows) {
            if (!r.is_object()) return Err(std::string(d_.refusal) + ": a row is not an object");
            Row row;
            row.header = flag(r, "header");
            auto cells = r.find("cells");
            if (cells == r.end() || !cells->is_array() || cells->size() > kMaxColumns)
                return Err(std::string(d_.refusal) + ": a row has no cells");
            for (const Json& c : *cells) {
                if (!c.is_object())
                    return Err(std::string(d_.refusal) + ": a cell is not an object");
                auto inner = c.find("blocks");
                if (inner == c.end() || !inner->is_array())
                    return Err(std::string(d_.refusal) + ": a cell has no blocks");
                Cell cell;
                PELMIRAN_TRY_ASSIGN(cell.blocks, blocks(*inner, depth));
                row.cells.push_back(std::move(cell));
            }
            t->rows.push_back(std::move(row));
        }
        return t;
    }

    const FormDefaults& d_;
    bool ok_ = true;
    std::size_t block_count_ = 0;
    std::size_t run_count_ = 0;
};

}  // namespace

FormDefaults draft_form() {
    FormDefaults d;
    d.refusal = "The draft could not be laid out as a PDF";
    d.title = "Legal draft";
    d.page.margin_left = 108;
    d.footer.center = "{page}";
    d.size = 12;
    d.after = 9;
    return d;
}

FormDefaults invoice_form() {
    FormDefaults d;
    d.refusal = "The invoice could not be laid out as a PDF";
    d.title = "Invoice";
    d.page.margin_top = d.page.margin_bottom = d.page.margin_left = d.page.margin_right = 56;
    d.page.line_spacing = 1;
    d.size = 10;
    d.after = 0;
    return d;
}

Result<DocumentLayout> read_layout_form(const Json& form, const FormDefaults& defaults) {
    return Reader(defaults).read(form);
}

}  // namespace pelmiran::document_export
