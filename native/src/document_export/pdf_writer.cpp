#include "document_export/pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "document_export/unprinted.h"

namespace pelmiran::document_export {

namespace {

// Every face after the body face, in the order fontconfig is to try them for a character the
// faces before lack: the Noto serif face of each Indian script (its sans face where Debian has
// no serif one), Naskh and then Nastaliq for Urdu, then symbols; "serif" lets fontconfig go on
// to any installed face that has the character.
constexpr const char* kFallbackFamilies =
    "Noto Serif,Noto Serif Devanagari,Noto Serif Bengali,Noto Serif Gujarati,"
    "Noto Serif Gurmukhi,Noto Serif Oriya,Noto Sans Oriya,Noto Serif Tamil,Noto Serif Telugu,"
    "Noto Serif Kannada,Noto Serif Malayalam,Noto Serif Sinhala,Noto Naskh Arabic,"
    "Noto Nastaliq Urdu,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Gujarati,"
    "Noto Sans Gurmukhi,Noto Sans Tamil,Noto Sans Telugu,Noto Sans Kannada,Noto Sans Malayalam,"
    "Noto Sans Ol Chiki,Noto Sans Arabic,Noto Sans,Noto Sans Symbols,Noto Sans Symbols 2,"
    "Noto Sans Math,serif";

// Lines inside a table cell are set single-spaced, whatever the document's spacing.
constexpr double kCellLineSpacing = 1.0;
constexpr double kRuleWidth = 0.5;
constexpr double kWatermarkGrey = 0.82;

struct GObjectFree {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectFree>;

struct FontDescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrListFree {
    void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
};
struct IterFree {
    void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};

double points(int pango_units) {
    return static_cast<double>(pango_units) / PANGO_SCALE;
}
int pango_units(double points) {
    return static_cast<int>(std::lround(points * PANGO_SCALE));
}

// The text as Pango may take it: valid UTF-8 (a bad byte becomes U+FFFD), without carriage
// returns or other control characters but the line feed and the tab.
std::string printable(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out;
    out.reserve(text.size());
    for (const char* p = valid; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
        out += static_cast<char>(c);
    }
    g_free(valid);
    return out;
}

PangoAlignment pango_align(Align a) {
    switch (a) {
        case Align::Center:
            return PANGO_ALIGN_CENTER;
        case Align::Right:
            return PANGO_ALIGN_RIGHT;
        case Align::Left:
        case Align::Justify:
            break;
    }
    return PANGO_ALIGN_LEFT;
}

// One line of a laid-out paragraph: where it starts within the paragraph's column, how far
// its baseline is below its top, and the room it takes.
struct LaidLine {
    PangoLayoutLine* line = nullptr;
    double x = 0;
    double ascent = 0;
    double pitch = 0;
};

struct LaidParagraph {
    GPtr<PangoLayout> layout;
    GPtr<PangoLayout> marker;
    std::vector<LaidLine> lines;
    double indent = 0;
    double marker_x = 0;
    double before = 0;
    double after = 0;
    bool keep_with_next = false;

    double lines_height() const {
        double h = 0;
        for (const LaidLine& l : lines) h += l.pitch;
        return h;
    }
};

struct LaidTable;

struct LaidBlock {
    std::unique_ptr<LaidParagraph> paragraph;
    std::unique_ptr<LaidTable> table;
};

struct LaidCell {
    std::vector<LaidBlock> blocks;
    double height = 0;  // the content's, without the padding
};

struct LaidRow {
    std::vector<LaidCell> cells;
    double height = 0;  // with the padding
};

struct LaidTable {
    std::vector<double> column_x;  // from the table's left edge
    std::vector<double> column_width;
    std::vector<LaidRow> rows;
    Borders borders = Borders::All;
    double padding = 0;
    double height = 0;
};

struct PageBox {
    double width = 0, height = 0;
    double left = 0, right = 0, top = 0, bottom = 0;  // the text's box, from the top left
    double text_width() const { return right - left; }
};

PageBox page_box(const PageSetup& setup) {
    PageBox box;
    box.width = setup.size == PageSize::Legal ? 612.0 : 595.276;
    box.height = setup.size == PageSize::Legal ? 1008.0 : 841.89;
    box.left = setup.margin_left;
    box.right = box.width - setup.margin_right;
    box.top = setup.margin_top;
    box.bottom = box.height - setup.margin_bottom;
    // A margin too wide for the page leaves a column of at least one inch.
    if (box.right - box.left < 72) box.right = std::min(box.width, box.left + 72);
    if (box.bottom - box.top < 72) box.bottom = std::min(box.height, box.top + 72);
    return box;
}

std::string substitute(std::string text, int page, int pages) {
    auto replace = [&](std::string_view key, const std::string& value) {
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    };
    replace("{page}", std::to_string(page));
    replace("{pages}", std::to_string(pages));
    return text;
}

bool counts_pages(const Band& band) {
    for (const std::string* t : {&band.left, &band.center, &band.right})
        if (t->find("{pages}") != std::string::npos) return true;
    return false;
}

bool is_white(gunichar c) {
    return g_unichar_isspace(c) || c == 0x00A0;
}

// The underline of a run, when its text is underlined.
bool underlined(const PangoItem* item) {
    for (GSList* a = item->analysis.extra_attrs; a; a = a->next) {
        const auto* attr = static_cast<const PangoAttribute*>(a->data);
        if (attr->klass->type == PANGO_ATTR_UNDERLINE &&
            reinterpret_cast<const PangoAttrInt*>(attr)->value != PANGO_UNDERLINE_NONE)
            return true;
    }
    return false;
}

// One line of a layout drawn with its left end at `x` on `baseline`. The glyphs of each word
// go to cairo as one cluster of the word's text, spaces as clusters of their own: a reader then
// takes each word as written (a PDF's ActualText), whatever order and positions its script's
// marks are drawn in, and finds a real space between words. A character no face has is
// drawn as an empty box, its text kept in the word.
void show_line(cairo_t* cr, PangoLayout* layout, PangoLayoutLine* line, double x, double baseline) {
    const char* text = pango_layout_get_text(layout);
    double run_x = x;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    for (GSList* l = line->runs; l; l = l->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(l->data);
        const PangoItem* item = run->item;
        const PangoGlyphString* gs = run->glyphs;
        const bool rtl = item->analysis.level % 2 == 1;
        const char* item_text = text + item->offset;
        glyphs.clear();
        clusters.clear();
        // Glyph positions in visual order.
        std::vector<int> drawn(static_cast<std::size_t>(gs->num_glyphs), -1);
        double gx = run_x;
        for (int g = 0; g < gs->num_glyphs; ++g) {
            const PangoGlyphInfo& gi = gs->glyphs[g];
            const double width = points(gi.geometry.width);
            if (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                if (gi.glyph != PANGO_GLYPH_INVALID_INPUT && width > 1) {
                    cairo_save(cr);
                    cairo_set_line_width(cr, 0.5);
                    cairo_rectangle(cr, gx + 1, baseline - width * 1.2, width - 2, width * 1.2);
                    cairo_stroke(cr);
                    cairo_restore(cr);
                }
            } else if (gi.glyph != PANGO_GLYPH_EMPTY) {
                drawn[static_cast<std::size_t>(g)] = static_cast<int>(glyphs.size());
                glyphs.push_back({gi.glyph, gx + points(gi.geometry.x_offset),
                                  baseline + points(gi.geometry.y_offset)});
            }
            gx += width;
        }
        // Clusters in logical order: Pango's, joined into words. A right-to-left run keeps
        // Pango's own: readers put its letters in reading order themselves, and would turn a
        // word given whole the wrong way round.
        int bytes = 0, count = 0;
        bool word_open = false;
        auto flush = [&] {
            if (bytes > 0 || count > 0) clusters.push_back({bytes, count});
            bytes = count = 0;
        };
        const int n = gs->num_glyphs;
        int g = rtl ? n - 1 : 0;
        while (rtl ? g >= 0 : g < n) {
            const int start = gs->log_clusters[g];
            int glyph_count = 0;
            int k = g;
            while ((rtl ? k >= 0 : k < n) && gs->log_clusters[k] == start) {
                if (drawn[static_cast<std::size_t>(k)] >= 0) ++glyph_count;
                k += rtl ? -1 : 1;
            }
            const int end = (rtl ? k >= 0 : k < n) ? gs->log_clusters[k] : item->length;
            const int length = end - start;
            bool white = length > 0;
            for (const char* p = item_text + start; p < item_text + end; p = g_utf8_next_char(p))
                white = white && is_white(g_utf8_get_char(p));
            if (white || !word_open || rtl) flush();
            bytes += length;
            count += glyph_count;
            word_open = !white;
            if (white) flush();
            g = k;
        }
        flush();
        cairo_set_scaled_font(
            cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font)));
        cairo_show_text_glyphs(
            cr, item_text, item->length, glyphs.data(), static_cast<int>(glyphs.size()),
            clusters.data(), static_cast<int>(clusters.size()),
            rtl ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : static_cast<cairo_text_cluster_flags_t>(0));
        if (underlined(item)) {
            PangoFontMetrics* metrics = pango_font_get_metrics(item->analysis.font, nullptr);
            const double position = points(pango_font_metrics_get_underline_position(metrics));
            const double thickness =
                std::max(0.4, points(pango_font_metrics_get_underline_thickness(metrics)));
            pango_font_metrics_unref(metrics);
            cairo_rectangle(cr, run_x, baseline - position, gx - run_x, thickness);
            cairo_fill(cr);
        }
        run_x = gx;
    }
}

// Latin text is set without ligatures, as word processors set it: a reader that maps glyphs
// back to letters then gives "fi", not one sign for both.
void plain_latin(PangoAttrList* attrs, const std::string& text) {
    std::size_t start = std::string::npos;
    auto close = [&](std::size_t end) {
        if (start == std::string::npos) return;
        PangoAttribute* a = pango_attr_font_features_new("liga 0, clig 0");
        a->start_index = static_cast<guint>(start);
        a->end_index = static_cast<guint>(end);
        pango_attr_list_insert(attrs, a);
        start = std::string::npos;
    };
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const GUnicodeScript script = g_unichar_get_script(g_utf8_get_char(p));
        const std::size_t at = static_cast<std::size_t>(p - text.c_str());
        if (script == G_UNICODE_SCRIPT_LATIN) {
            if (start == std::string::npos) start = at;
        } else if (script != G_UNICODE_SCRIPT_COMMON) {
            close(at);
        }
    }
    close(text.size());
}

class Writer {
  public:
    Writer(const DocumentLayout& layout, PangoContext* context, cairo_t* cr, int total_pages,
           UnprintedLog* unprinted)
        : doc_(layout),
          context_(context),
          cr_(cr),
          box_(page_box(layout.page)),
          total_pages_(total_pages),
          unprinted_(unprinted) {
        const std::string family =
            (layout.font.empty() ? std::string(kDefaultBodyFont) : printable(layout.font)) + "," +
            kFallbackFamilies;
        font_.reset(pango_font_description_new());
        pango_font_description_set_family(font_.get(), family.c_str());
    }

    // Lays out and draws every block; answers the number of pages.
    int run() {
        begin_page();
        for (std::size_t i = 0; i < doc_.blocks.size(); ++i) {
            const Block& block = doc_.blocks[i];
            if (block.table) {
                flow_table(*block.table);
                continue;
            }
            auto laid = lay_paragraph(block.paragraph, box_.text_width(), doc_.page.line_spacing);
            double next_line = 0;
            if (laid->keep_with_next && i + 1 < doc_.blocks.size()) {
                const Block& next = doc_.blocks[i + 1];
                next_line = next.table ? 0
                                       : next.paragraph.before +
                                             next.paragraph.size * doc_.page.line_spacing;
            }
            flow_paragraph(*laid, box_.left, next_line);
        }
        if (cr_) cairo_show_page(cr_);
        return page_;
    }

  private:
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> face(double size) const {
        std::unique_ptr<PangoFontDescription, FontDescriptionFree> d(
            pango_font_description_copy(font_.get()));
        pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
        return d;
    }

    GPtr<PangoLayout> plain_layout(const std::string& text, double size, double width,
                                   PangoAlignment align) const {
        GPtr<PangoLayout> layout(pango_layout_new(context_));
        auto d = face(size);
        pango_layout_set_font_description(layout.get(), d.get());
        if (width > 0) {
            pango_layout_set_width(layout.get(), pango_units(width));
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        }
        pango_layout_set_alignment(layout.get(), align);
        const std::string shown = printable(text);
        pango_layout_set_text(layout.get(), shown.data(), static_cast<int>(shown.size()));
        std::unique_ptr<PangoAttrList, AttrListFree> attrs(pango_attr_list_new());
        plain_latin(attrs.get(), shown);
        pango_layout_set_attributes(layout.get(), attrs.get());
        return layout;
    }

    std::unique_ptr<LaidParagraph> lay_paragraph(const Paragraph& p, double width,
                                                 double spacing) const {
        auto laid = std::make_unique<LaidParagraph>();
        laid->indent = std::clamp(p.indent, 0.0, std::max(0.0, width - 36));
        laid->before = p.before;
        laid->after = p.after;
        laid->keep_with_next = p.keep_with_next;
        const double column = std::max(1.0, width - laid->indent);

        std::string text;
        std::unique_ptr<PangoAttrList, AttrListFree> attrs(pango_attr_list_new());
        for (const Run& run : p.runs) {
            const auto start = static_cast<guint>(text.size());
            text += printable(run.text);
            const auto end = static_cast<guint>(text.size());
            if (end == start) continue;
            auto add = [&](PangoAttribute* a) {
                a->start_index = start;
                a->end_index = end;
                pango_attr_list_insert(attrs.get(), a);
            };
            if (run.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
            if (run.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            if (run.size > 0 && run.size != p.size)
                add(pango_attr_size_new_absolute(pango_units(run.size)));
        }
        laid->layout.reset(pango_layout_new(context_));
        PangoLayout* layout = laid->layout.get();
        auto d = face(p.size);
        pango_layout_set_font_description(layout, d.get());
        pango_layout_set_width(layout, pango_units(column));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, pango_align(p.align));
        pango_layout_set_justify(layout, p.align == Align::Justify);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        plain_latin(attrs.get(), text);
        pango_layout_set_attributes(layout, attrs.get());
        if (unprinted_) note_unprinted(layout);

        std::unique_ptr<PangoLayoutIter, IterFree> it(pango_layout_get_iter(layout));
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it.get(), nullptr, &logical);
            const double ascent = points(pango_layout_iter_get_baseline(it.get()) - logical.y);
            const double height = points(logical.height);
            laid->lines.push_back({pango_layout_iter_get_line_readonly(it.get()), points(logical.x),
                                   ascent, std::max(height, p.size * spacing)});
        } while (pango_layout_iter_next_line(it.get()));

        if (!p.marker.empty()) {
            laid->marker = plain_layout(p.marker, p.size, 0, PANGO_ALIGN_LEFT);
            if (unprinted_) note_unprinted(laid->marker.get());
            laid->marker_x = std::max(0.0, laid->indent - p.hang);
        }
        return laid;
    }

    void note_unprinted(PangoLayout* layout) const {
        std::unique_ptr<PangoLayoutIter, IterFree> it(pango_layout_get_iter(layout));
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it.get());
            if (!run) continue;
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyph glyph = run->glyphs->glyphs[g].glyph;
                if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) && glyph != PANGO_GLYPH_INVALID_INPUT)
                    unprinted_->add(glyph & ~PANGO_GLYPH_UNKNOWN_FLAG);
            }
        } while (pango_layout_iter_next_run(it.get()));
    }

    // ---- pages ----

    void begin_page() {
        ++page_;
        y_ = box_.top;
        if (!cr_) return;
        if (!doc_.watermark.empty()) draw_watermark();
        draw_band(doc_.header, doc_.page.margin_top / 2, true);
        draw_band(doc_.footer, box_.height - doc_.page.margin_bottom / 2, false);
    }

    void next_page() {
        if (cr_) cairo_show_page(cr_);
        begin_page();
    }

    bool at_top() const { return y_ <= box_.top + 0.01; }

    // Room for `height` more on this page, else a new one (never for what starts a page).
    void need(double height) {
        if (!at_top() && y_ + height > box_.bottom + 0.01) next_page();
    }

    void draw_band(const Band& band, double middle, bool above) {
        if (band.empty()) return;
        const std::pair<const std::string*, PangoAlignment> parts[] = {
            {&band.left, PANGO_ALIGN_LEFT},
            {&band.center, PANGO_ALIGN_CENTER},
            {&band.right, PANGO_ALIGN_RIGHT}};
        for (const auto& [text, align] : parts) {
            if (text->empty()) continue;
            auto layout = plain_layout(substitute(*text, page_, total_pages_), band.size,
                                       box_.text_width(), align);
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
            PangoRectangle logical;
            pango_layout_line_get_extents(line, nullptr, &logical);
            std::unique_ptr<PangoLayoutIter, IterFree> it(pango_layout_get_iter(layout.get()));
            const double ascent = points(pango_layout_iter_get_baseline(it.get()));
            // The band's line is centred on `middle`; a header's sits no higher than that.
            const double height = points(logical.height);
            double baseline = middle - height / 2 + ascent;
            if (above) baseline = std::min(baseline, doc_.page.margin_top - 4);
            double x = box_.left;
            if (align == PANGO_ALIGN_CENTER)
                x += (box_.text_width() - points(logical.width)) / 2;
            else if (align == PANGO_ALIGN_RIGHT)
                x = box_.right - points(logical.width);
            show_line(cr_, layout.get(), line, x, baseline);
        }
    }

    void draw_watermark() {
        const double size = 40;
        auto layout = plain_layout(doc_.watermark, size, 0, PANGO_ALIGN_LEFT);
        PangoFontDescription* bold =
            pango_font_description_copy(pango_layout_get_font_description(layout.get()));
        pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout.get(), bold);
        pango_font_description_free(bold);
        int w = 0, h = 0;
        pango_layout_get_size(layout.get(), &w, &h);
        if (w <= 0) return;
        const double diagonal = std::hypot(box_.width, box_.height);
        const double scale = std::min(3.0, 0.75 * diagonal / points(w));
        cairo_save(cr_);
        cairo_translate(cr_, box_.width / 2, box_.height / 2);
        cairo_rotate(cr_, -std::atan2(box_.height, box_.width));
        cairo_scale(cr_, scale, scale);
        cairo_set_source_rgb(cr_, kWatermarkGrey, kWatermarkGrey, kWatermarkGrey);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        std::unique_ptr<PangoLayoutIter, IterFree> it(pango_layout_get_iter(layout.get()));
        show_line(cr_, layout.get(), line, -points(w) / 2,
                  -points(h) / 2 + points(pango_layout_iter_get_baseline(it.get())));
        cairo_restore(cr_);
    }

    // ---- paragraphs ----

    void draw_line(const LaidParagraph& p, const LaidLine& line, double x, double top) {
        show_line(cr_, p.layout.get(), line.line, x + line.x, top + line.ascent);
    }

    void draw_marker(const LaidParagraph& p, double x, double top) {
        if (!p.marker || p.lines.empty()) return;
        PangoLayoutLine* line = pango_layout_get_line_readonly(p.marker.get(), 0);
        show_line(cr_, p.marker.get(), line, x + p.marker_x, top + p.lines.front().ascent);
    }

    // The paragraph on the pages from the current place on, broken between lines; a heading
    // that must stay with what follows goes to the next page with it.
    void flow_paragraph(const LaidParagraph& p, double x, double next_line) {
        if (!at_top()) y_ += p.before;
        if (p.keep_with_next) need(p.lines_height() + next_line);
        bool first = true;
        for (const LaidLine& line : p.lines) {
            need(line.pitch);
            if (cr_) {
                draw_line(p, line, x + p.indent, y_);
                if (first) draw_marker(p, x, y_);
            }
            first = false;
            y_ += line.pitch;
        }
        y_ += p.after;
    }

    // ---- tables ----

    void columns(const Table& t, double width, std::vector<double>& xs,
                 std::vector<double>& ws) const {
        std::size_t count = 0;
        for (const Row& row : t.rows) count = std::max(count, row.cells.size());
        if (count == 0) return;
        std::vector<double> shares(count, 1.0);
        double total = 0;
        for (std::size_t c = 0; c < count; ++c) {
            if (c < t.widths.size() && t.widths[c] > 0) shares[c] = t.widths[c];
        }
        // Columns without a share of their own take the average of the given ones.
        double given = 0;
        std::size_t given_count = 0;
        for (std::size_t c = 0; c < count && c < t.widths.size(); ++c)
            if (t.widths[c] > 0) given += t.widths[c], ++given_count;
        if (given_count > 0)
            for (std::size_t c = 0; c < count; ++c)
                if (!(c < t.widths.size() && t.widths[c] > 0))
                    shares[c] = given / static_cast<double>(given_count);
        for (double s : shares) total += s;
        double x = 0;
        for (std::size_t c = 0; c < count; ++c) {
            xs.push_back(x);
            ws.push_back(width * shares[c] / total);
            x += ws.back();
        }
    }

    LaidCell lay_cell(const Cell& cell, double width) const {
        LaidCell laid;
        const double inner = std::max(1.0, width);
        for (std::size_t i = 0; i < cell.blocks.size(); ++i) {
            const Block& block = cell.blocks[i];
            LaidBlock b;
            if (block.table) {
                b.table = lay_table(*block.table, inner);
                laid.height += b.table->height;
            } else {
                b.paragraph = lay_paragraph(block.paragraph, inner, kCellLineSpacing);
                // A cell's first paragraph starts at its top, its last ends at its bottom.
                if (i == 0) b.paragraph->before = 0;
                if (i + 1 == cell.blocks.size()) b.paragraph->after = 0;
                laid.height +=
                    b.paragraph->before + b.paragraph->lines_height() + b.paragraph->after;
            }
            laid.blocks.push_back(std::move(b));
        }
        return laid;
    }

    LaidRow lay_row(const Table& t, const Row& row, const std::vector<double>& ws) const {
        LaidRow laid;
        double content = 0;
        for (std::size_t c = 0; c < ws.size(); ++c) {
            LaidCell cell =
                c < row.cells.size() ? lay_cell(row.cells[c], ws[c] - 2 * t.padding) : LaidCell{};
            content = std::max(content, cell.height);
            laid.cells.push_back(std::move(cell));
        }
        laid.height = content + 2 * t.padding;
        return laid;
    }

    std::unique_ptr<LaidTable> lay_table(const Table& t, double width) const {
        auto laid = std::make_unique<LaidTable>();
        columns(t, width, laid->column_x, laid->column_width);
        laid->borders = t.borders;
        laid->padding = t.padding;
        for (const Row& row : t.rows) {
            laid->rows.push_back(lay_row(t, row, laid->column_width));
            laid->height += laid->rows.back().height;
        }
        return laid;
    }

    void draw_cell(const LaidCell& cell, double x, double top) {
        double y = top;
        for (const LaidBlock& b : cell.blocks) {
            if (b.table) {
                draw_table_at(*b.table, x, y);
                y += b.table->height;
                continue;
            }
            const LaidParagraph& p = *b.paragraph;
            y += p.before;
            bool first = true;
            for (const LaidLine& line : p.lines) {
                draw_line(p, line, x + p.indent, y);
                if (first) draw_marker(p, x, y);
                first = false;
                y += line.pitch;
            }
            y += p.after;
        }
    }

    void draw_row(const LaidRow& row, const std::vector<double>& xs, const std::vector<double>& ws,
                  Borders borders, double padding, double x, double top) {
        for (std::size_t c = 0; c < row.cells.size(); ++c)
            draw_cell(row.cells[c], x + xs[c] + padding, top + padding);
        if (borders == Borders::None || xs.empty()) return;
        cairo_save(cr_);
        cairo_set_line_width(cr_, kRuleWidth);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        if (borders == Borders::All) {
            for (std::size_t c = 0; c < xs.size(); ++c)
                cairo_rectangle(cr_, x + xs[c], top, ws[c], row.height);
        } else {
            cairo_move_to(cr_, x, top + row.height);
            cairo_line_to(cr_, x + xs.back() + ws.back(), top + row.height);
        }
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    void draw_table_at(const LaidTable& t, double x, double top) {
        double y = top;
        for (const LaidRow& row : t.rows) {
            draw_row(row, t.column_x, t.column_width, t.borders, t.padding, x, y);
            y += row.height;
        }
    }

    // A table of the body: each row laid out and drawn in turn, a row that does not fit moved
    // whole to the next page, where the header rows are drawn again first.
    void flow_table(const Table& t) {
        std::vector<double> xs, ws;
        columns(t, box_.text_width(), xs, ws);
        if (xs.empty()) return;
        std::vector<LaidRow> header;
        double header_height = 0;
        bool in_header = true;
        for (const Row& row : t.rows) {
            LaidRow laid = lay_row(t, row, ws);
            in_header = in_header && row.header;
            if (!at_top() && y_ + laid.height > box_.bottom + 0.01) {
                next_page();
                // Header rows are repeated unless they alone would fill the page again.
                if (!in_header && !header.empty() &&
                    header_height + laid.height <= box_.bottom - box_.top) {
                    for (const LaidRow& h : header) {
                        if (cr_) draw_row(h, xs, ws, t.borders, t.padding, box_.left, y_);
                        y_ += h.height;
                    }
                }
            }
            if (cr_) draw_row(laid, xs, ws, t.borders, t.padding, box_.left, y_);
            y_ += laid.height;
            if (in_header) {
                header_height += laid.height;
                header.push_back(std::move(laid));
            }
        }
        // The text after a table starts a little below it.
        y_ += t.padding;
    }

    const DocumentLayout& doc_;
    PangoContext* context_;
    cairo_t* cr_;
    PageBox box_;
    int total_pages_;
    UnprintedLog* unprinted_;
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font_;
    int page_ = 0;
    double y_ = 0;
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Outlines placed where the layout puts them, unhinted: the PDF is scaled by whoever shows it.
GPtr<PangoContext> new_context(PangoFontMap* map) {
    GPtr<PangoContext> context(pango_font_map_create_context(map));
    pango_cairo_context_set_resolution(context.get(), 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    return context;
}

// The font map of the given files only, or the thread's own over the system's fonts.
struct FontMap {
    PangoFontMap* map = nullptr;
    GPtr<PangoFontMap> owned;

    explicit FontMap(const FontSource& source) {
        if (source.files.empty()) {
            map = pango_cairo_font_map_get_default();
            return;
        }
        FcConfig* config = FcConfigCreate();
        for (const std::string& file : source.files)
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
        owned.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(owned.get()), config);
        FcConfigDestroy(config);
        map = owned.get();
    }
};

void set_metadata(cairo_surface_t* surface, cairo_pdf_metadata_t key, const std::string& value) {
    if (value.empty()) return;
    const std::string text = printable(value);
    cairo_pdf_surface_set_metadata(surface, key, text.c_str());
}

}  // namespace

Result<WrittenPdf> write_pdf(const DocumentLayout& layout, const FontSource& fonts) {
    FontMap map(fonts);
    GPtr<PangoContext> context = new_context(map.map);
    const PageBox box = page_box(layout.page);

    int total = 0;
    if (counts_pages(layout.header) || counts_pages(layout.footer)) {
        // The number of pages is printed on them: a first pass only counts them.
        Writer counter(layout, context.get(), nullptr, 0, nullptr);
        total = counter.run();
    }

    WrittenPdf written;
    // Room for the whole file from the start, so it is never copied while it grows: pages of
    // the reservation that the file does not reach are never touched, and take no memory.
    std::size_t text = 0;
    for (const Block& b : layout.blocks)
        for (const Run& r : b.paragraph.runs) text += r.text.size();
    written.bytes.reserve(
        std::clamp<std::size_t>(text * 8, std::size_t{8} << 20, std::size_t{128} << 20));
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append, &written.bytes, box.width, box.height);
    set_metadata(surface, CAIRO_PDF_METADATA_TITLE, layout.title);
    set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, layout.author);
    set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, layout.subject);
    set_metadata(surface, CAIRO_PDF_METADATA_KEYWORDS, layout.keywords);
    set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Pelmiran");
    // Without a date of its own the file carries none: cairo would otherwise stamp the clock's
    // time, and two saves of one unchanged draft would differ.
    if (layout.created.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
    else
        set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, layout.created);
    cairo_t* cr = cairo_create(surface);
    pango_cairo_update_context(cr, context.get());
    UnprintedLog unprinted;
    Writer writer(layout, context.get(), cr, total, &unprinted);
    written.pages = writer.run();
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return Err(std::string("The PDF could not be written: ") + cairo_status_to_string(status));
    written.unprinted = unprinted.report();
    return written;
}

std::vector<std::string> body_font_families() {
    std::set<std::string> found;
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* english = FcLangSetCreate();
    FcLangSetAdd(english, reinterpret_cast<const FcChar8*>("en"));
    FcPatternAddLangSet(pattern, FC_LANG, english);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
                found.insert(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcLangSetDestroy(english);
    FcPatternDestroy(pattern);
    std::vector<std::string> families;
    if (found.erase(kDefaultBodyFont)) families.emplace_back(kDefaultBodyFont);
    families.insert(families.end(), found.begin(), found.end());
    return families;
}

}  // namespace pelmiran::document_export
