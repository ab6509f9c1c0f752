#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "document_export/pdf_layout.h"

namespace pelmiran::document_export {

namespace {

namespace fs = std::filesystem;

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kFooterBaseline = 36.0;
constexpr double kPageNumberSize = 10.0;
// The slant of an italic drawn from an upright face, and the underline's place and weight,
// as fractions of the text's size.
constexpr double kSlant = 0.2;
constexpr double kUnderlineDrop = 0.12;
constexpr double kUnderlineWeight = 0.05;

// The fonts by their place: the upright faces first (the only ones a document without styled
// faces loads), then the bold and italic ones.
enum FontSlot : int {
    kLatin = 0,
    kDevanagari = 1,
    kLatinBold = 2,
    kLatinItalic = 3,
    kLatinBoldItalic = 4,
    kDevanagariBold = 5,
    kFontSlots = 6,
};

constexpr std::string_view kFontMissing =
    "PDF export needs the Noto Serif fonts, which are not installed on this computer";

// Where the system keeps the Noto fonts (Linux packages, then macOS).
fs::path find_font(std::string_view file) {
    static constexpr std::string_view dirs[] = {
        "/usr/share/fonts/truetype/noto",
        "/usr/share/fonts/opentype/noto",
        "/usr/share/fonts/noto",
        "/usr/local/share/fonts",
        "/Library/Fonts",
        "/System/Library/Fonts/Supplemental",
    };
    for (auto dir : dirs) {
        fs::path p = fs::path(std::string(dir)) / std::string(file);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

struct BlobFree {
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct FaceFree {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct FontFree {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
struct BufferFree {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

struct Font {
    std::string name;  // the PostScript-style name written into the PDF
    std::unique_ptr<hb_blob_t, BlobFree> blob;
    std::unique_ptr<hb_face_t, FaceFree> face;
    std::unique_ptr<hb_font_t, FontFree> font;
    unsigned upem = 1000;
    bool used = false;
    bool bold = false;  // the face itself is bold (or italic): nothing need be drawn for it
    bool italic = false;
    std::map<unsigned, std::string> to_text;  // glyph → the text it stands for
    std::set<unsigned> glyphs;

    bool load(const fs::path& path, std::string pdf_name) {
        blob.reset(hb_blob_create_from_file_or_fail(path.c_str()));
        if (!blob) return false;
        face.reset(hb_face_create(blob.get(), 0));
        upem = hb_face_get_upem(face.get());
        font.reset(hb_font_create(face.get()));
        hb_font_set_scale(font.get(), static_cast<int>(upem), static_cast<int>(upem));
        name = std::move(pdf_name);
        return upem > 0;
    }
    bool has(hb_codepoint_t cp) const {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(font.get(), cp, &g) != 0;
    }
};

struct Style {
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct Glyph {
    int font = 0;
    unsigned gid = 0;
    double x = 0, y = 0;  // offset from the word's origin, in points
    Style style;
};

struct Word {
    std::vector<Glyph> glyphs;
    double width = 0;
    std::string text;
    std::vector<std::pair<double, double>> underlines;  // from and to, from the word's origin
};

bool is_devanagari(std::uint32_t cp) {
    return (cp >= 0x0900 && cp <= 0x097F) || (cp >= 0xA8E0 && cp <= 0xA8FF) ||
           (cp >= 0x1CD0 && cp <= 0x1CFF);
}

// Neutral characters (joiners, marks of any script) stay in the run they follow.
bool is_neutral(std::uint32_t cp) {
    return cp == 0x200C || cp == 0x200D || (cp >= 0x0300 && cp <= 0x036F);
}

// UTF-8 decoding of one code point at `i`; invalid bytes read as U+FFFD, one at a time.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

class Shaper {
  public:
    Shaper(std::vector<Font>& fonts) : fonts_(fonts) {}

    // The font for one code point: Devanagari in its own font, else the Latin one, else
    // whichever has the glyph; each in the face of the style when it is loaded.
    int font_for(std::uint32_t cp, int current, const Style& style) const {
        if (is_neutral(cp) && current >= 0) return current;
        const int latin = loaded(style.bold && style.italic ? kLatinBoldItalic
                                 : style.bold               ? kLatinBold
                                 : style.italic             ? kLatinItalic
                                                            : kLatin,
                                 kLatin);
        const int devanagari = loaded(style.bold ? kDevanagariBold : kDevanagari, kDevanagari);
        if (is_devanagari(cp)) return devanagari;
        if (fonts_[latin].has(cp)) return latin;
        if (fonts_[devanagari].blob && fonts_[devanagari].has(cp)) return devanagari;
        return latin;
    }

    // A piece of text in one style, appended to `word` after what it holds.
    Status shape(Word& word, std::string_view text, double size, const Style& style = {}) {
        word.text += text;
        const double from = word.width;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i, end = i;
            int font = -1;
            while (end < text.size()) {
                std::size_t probe = end;
                const std::uint32_t cp = next_code_point(text, probe);
                const int f = font_for(cp, font, style);
                if (font >= 0 && f != font) break;
                font = f;
                end = probe;
            }
            if (!fonts_[font].blob) return Err(std::string(kFontMissing));
            PELMIRAN_TRY(
                shape_run(word, fonts_[font], font, text.substr(start, end - start), size, style));
            i = end;
        }
        if (style.underline && word.width > from) word.underlines.emplace_back(from, word.width);
        return Ok();
    }

    Result<Word> shape(std::string_view text, double size) {
        Word word;
        PELMIRAN_TRY(shape(word, text, size));
        return word;
    }

  private:
    int loaded(int slot, int fallback) const {
        return slot < static_cast<int>(fonts_.size()) && fonts_[slot].blob ? slot : fallback;
    }

    Status shape_run(Word& word, Font& font, int index, std::string_view run, double size,
                     const Style& style) {
        std::unique_ptr<hb_buffer_t, BufferFree> buf(hb_buffer_create());
        hb_buffer_add_utf8(buf.get(), run.data(), static_cast<int>(run.size()), 0,
                           static_cast<int>(run.size()));
        hb_buffer_guess_segment_properties(buf.get());
        hb_shape(font.font.get(), buf.get(), nullptr, 0);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &count);
        const double scale = size / font.upem;
        font.used = true;
        for (unsigned g = 0; g < count; ++g) {
            const unsigned cluster = info[g].cluster;
            // The text a cluster stands for, given to its first glyph.
            if (g == 0 || info[g - 1].cluster != cluster) {
                unsigned next = static_cast<unsigned>(run.size());
                for (unsigned k = g + 1; k < count; ++k)
                    if (info[k].cluster != cluster) {
                        next = info[k].cluster;
                        break;
                    }
                if (next > cluster)
                    font.to_text.emplace(info[g].codepoint,
                                         std::string(run.substr(cluster, next - cluster)));
            }
            font.glyphs.insert(info[g].codepoint);
            word.glyphs.push_back({index, info[g].codepoint, word.width + pos[g].x_offset * scale,
                                   pos[g].y_offset * scale, style});
            word.width += pos[g].x_advance * scale;
        }
        return Ok();
    }

    std::vector<Font>& fonts_;
};

std::string deflate_bytes(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100) / 100);
    return buf;
}

std::string pdf_text(std::string_view s) {
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) continue;
        out += c;
    }
    return out + ")";
}

std::string utf16_hex(std::string_view utf8) {
    std::string out;
    char buf[8];
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t cp = next_code_point(utf8, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            std::snprintf(buf, sizeof buf, "%04X", 0xD800 + (cp >> 10));
            out += buf;
            cp = 0xDC00 + (cp & 0x3FF);
        }
        std::snprintf(buf, sizeof buf, "%04X", cp);
        out += buf;
    }
    return out;
}

std::string to_unicode_cmap(const Font& font) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<unsigned, std::string>> entries(font.to_text.begin(), font.to_text.end());
    char buf[16];
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            std::snprintf(buf, sizeof buf, "<%04X>", entries[k].first);
            cmap += std::string(buf) + " <" + utf16_hex(entries[k].second) + ">\n";
        }
        cmap += "endbfchar\n";
    }
    return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The font's used glyphs only, at their own glyph ids.
Result<std::string> subset(const Font& font) {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return Err("Unable to prepare the PDF fonts");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (unsigned g : font.glyphs) hb_set_add(glyphs, g);
    hb_set_add(glyphs, 0);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_face_t* sub = hb_subset_or_fail(font.face.get(), input);
    hb_subset_input_destroy(input);
    if (!sub) return Err("Unable to prepare the PDF fonts");
    hb_blob_t* blob = hb_face_reference_blob(sub);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    std::string bytes(data, length);
    hb_blob_destroy(blob);
    hb_face_destroy(sub);
    if (bytes.empty()) return Err("Unable to prepare the PDF fonts");
    return bytes;
}

// A text of the document information: a literal when it is printable ASCII, else UTF-16.
std::string info_text(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return "<FEFF" + utf16_hex(s) + ">";
    return pdf_text(s);
}

struct Line {
    std::vector<Word> words;
    double width = 0;  // words and the plain gaps between them
};

// A word's pieces, each in its run's style: a word may change style within itself.
using Pieces = std::vector<std::pair<std::string_view, Style>>;

// The paragraph's forced lines (split at line feeds), each as its words' pieces; words are
// split at spaces, and a run of spaces is one gap.
std::vector<std::vector<Pieces>> forced_lines(const PdfParagraph& paragraph) {
    std::vector<std::vector<Pieces>> lines(1);
    bool open = false;  // the last word may still grow
    for (const PdfRun& run : paragraph.runs) {
        const Style style{run.bold, run.italic, run.underline};
        std::string_view text = run.text;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '\n') {
                lines.emplace_back();
                open = false;
                ++i;
                continue;
            }
            if (text[i] == ' ') {
                open = false;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
            auto& words = lines.back();
            if (!open) words.emplace_back();
            words.back().emplace_back(text.substr(i, end - i), style);
            open = true;
            i = end;
        }
    }
    return lines;
}

}  // namespace

Result<std::string> render_pdf(const std::vector<PdfParagraph>& paragraphs,
                               const PdfPageLayout& layout, const PdfInfo& info) {
    std::vector<Font> fonts(layout.styled_faces ? kFontSlots : 2);
    const fs::path latin = find_font("NotoSerif-Regular.ttf");
    if (latin.empty() || !fonts[kLatin].load(latin, "PLMAAA+NotoSerif-Regular"))
        return Err(std::string(kFontMissing));
    if (const fs::path deva = find_font("NotoSerifDevanagari-Regular.ttf"); !deva.empty())
        (void)fonts[kDevanagari].load(deva, "PLMAAB+NotoSerifDevanagari-Regular");
    if (layout.styled_faces) {
        struct Face {
            int slot;
            const char* file;
            const char* name;
            bool bold, italic;
        } faces[] = {
            {kLatinBold, "NotoSerif-Bold.ttf", "PLMAAC+NotoSerif-Bold", true, false},
            {kLatinItalic, "NotoSerif-Italic.ttf", "PLMAAD+NotoSerif-Italic", false, true},
            {kLatinBoldItalic, "NotoSerif-BoldItalic.ttf", "PLMAAE+NotoSerif-BoldItalic", true,
             true},
            {kDevanagariBold, "NotoSerifDevanagari-Bold.ttf", "PLMAAF+NotoSerifDevanagari-Bold",
             true, false},
        };
        // A face that is not installed is drawn from the upright one.
        for (const Face& face : faces) {
            const fs::path path = find_font(face.file);
            if (path.empty() || !fonts[face.slot].load(path, face.name)) {
                fonts[face.slot] = Font{};
                continue;
            }
            fonts[face.slot].bold = face.bold;
            fonts[face.slot].italic = face.italic;
        }
    }
    Shaper shaper(fonts);
    std::map<double, double> space_widths;
    auto space_width = [&](double size) -> Result<double> {
        if (auto found = space_widths.find(size); found != space_widths.end()) return found->second;
        PELMIRAN_TRY_ASSIGN(auto space, shaper.shape(" ", size));
        const double width = space.width > 0 ? space.width : size / 4;
        space_widths.emplace(size, width);
        return width;
    };
    const double text_width = kPageWidth - layout.margin_left - layout.margin_right;

    std::vector<std::string> pages(1);
    std::vector<std::string> drawings(1);  // the underlines, drawn after each page's text
    const double first_size = paragraphs.empty() ? 12.0 : paragraphs.front().size;
    double y = kPageHeight - layout.margin_top - first_size;
    auto new_page = [&](double size) {
        pages.emplace_back();
        drawings.emplace_back();
        y = kPageHeight - layout.margin_top - size;
    };
    auto draw_word = [&](const Word& word, double x, double baseline, double size) {
        std::string& out = pages.back();
        // The word's own text rides with its glyphs: a reader copies or searches what was
        // written, whatever order and shapes the script's glyphs are drawn in.
        out += "/Span << /ActualText <FEFF" + utf16_hex(word.text) + "> >> BDC\n";
        for (const Glyph& g : word.glyphs) {
            char gid[8];
            std::snprintf(gid, sizeof gid, "%04X", g.gid);
            // A style its face does not carry is drawn: bold stroked, italic slanted.
            const bool stroke = g.style.bold && !fonts[g.font].bold;
            const bool slant = g.style.italic && !fonts[g.font].italic;
            out += "/F" + std::to_string(g.font + 1) + " " + number(size) + " Tf " +
                   (stroke ? "2 Tr " : "0 Tr ") +
                   (slant ? "1 0 " + number(kSlant) + " 1 " : "1 0 0 1 ") + number(x + g.x) + " " +
                   number(baseline + g.y) + " Tm <" + gid + "> Tj\n";
        }
        out += "EMC\n";
        for (const auto& [from, to] : word.underlines)
            drawings.back() += number(x + from) + " " + number(baseline - size * kUnderlineDrop) +
                               " " + number(to - from) + " " + number(size * kUnderlineWeight) +
                               " re f\n";
    };

    for (const PdfParagraph& paragraph : paragraphs) {
        const double size = paragraph.size;
        const double line_height = size * layout.line_spacing;
        PELMIRAN_TRY_ASSIGN(const double gap_width, space_width(size));
        // Words wrap greedily within each forced line.
        std::vector<std::pair<Line, bool>> lines;  // a line and whether it ends a forced line
        for (const auto& forced : forced_lines(paragraph)) {
            Line line;
            for (const Pieces& pieces : forced) {
                Word word;
                for (const auto& [text, style] : pieces)
                    PELMIRAN_TRY(shaper.shape(word, text, size, style));
                const double with =
                    line.words.empty() ? word.width : line.width + gap_width + word.width;
                if (!line.words.empty() && with > text_width) {
                    lines.emplace_back(std::move(line), false);
                    line = Line{};
                    line.width = word.width;
                } else {
                    line.width = with;
                }
                line.words.push_back(std::move(word));
            }
            lines.emplace_back(std::move(line), true);
        }
        y -= paragraph.before;
        if (paragraph.keep_with_next && y - line_height < layout.margin_bottom) new_page(size);
        for (auto& [line, forced] : lines) {
            if (y < layout.margin_bottom) new_page(size);
            const double room = std::max(0.0, text_width - line.width);
            double x = layout.margin_left;
            double gap = gap_width;
            if (paragraph.align == PdfAlign::Center) {
                x = layout.margin_left + room / 2;
            } else if (paragraph.align == PdfAlign::Right) {
                x = layout.margin_left + room;
            } else if (paragraph.align == PdfAlign::Justify && !forced && line.words.size() > 1) {
                // A paragraph's last line, and a line ended by a line break, is not stretched.
                gap += (text_width - line.width) / static_cast<double>(line.words.size() - 1);
            }
            // An underline runs on through the gap between two underlined words.
            double underline_from = -1;
            for (const Word& word : line.words) {
                if (underline_from >= 0 && !word.underlines.empty() &&
                    word.underlines.front().first == 0)
                    drawings.back() += number(underline_from) + " " +
                                       number(y - size * kUnderlineDrop) + " " +
                                       number(x - underline_from) + " " +
                                       number(size * kUnderlineWeight) + " re f\n";
                draw_word(word, x, y, size);
                underline_from =
                    !word.underlines.empty() && word.underlines.back().second == word.width
                        ? x + word.width
                        : -1;
                x += word.width + gap;
            }
            y -= line_height;
        }
        y -= paragraph.after;
    }

    // Page numbers, centred below the text.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        PELMIRAN_TRY_ASSIGN(auto label, shaper.shape(std::to_string(p + 1), kPageNumberSize));
        std::string& out = pages[p];
        const double left = layout.margin_left + (text_width - label.width) / 2;
        for (const Glyph& g : label.glyphs) {
            char gid[8];
            std::snprintf(gid, sizeof gid, "%04X", g.gid);
            out += "/F1 10 Tf 0 Tr 1 0 0 1 " + number(left + g.x) + " " + number(kFooterBaseline) +
                   " Tm <" + gid + "> Tj\n";
        }
    }

    // Objects: 1 catalog, 2 page tree, 3 information, then five for each font in use
    // (font, descendant, descriptor, file, text map), then a page and its content each.
    std::vector<std::string> objects(4);
    std::string font_resources;
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        Font& font = fonts[f];
        if (!font.used) continue;
        const std::size_t id = objects.size();
        PELMIRAN_TRY_ASSIGN(auto file, subset(font));
        std::string widths = "[";
        for (unsigned g : font.glyphs) {
            const long advance =
                std::lround(hb_font_get_glyph_h_advance(font.font.get(), g) * 1000.0 / font.upem);
            widths += std::to_string(g) + " [" + std::to_string(advance) + "] ";
        }
        widths += "]";
        hb_font_extents_t extents{};
        hb_font_get_h_extents(font.font.get(), &extents);
        const long ascent = std::lround(extents.ascender * 1000.0 / font.upem);
        const long descent = std::lround(extents.descender * 1000.0 / font.upem);
        objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /" + font.name +
                          " /Encoding /Identity-H /DescendantFonts [" + std::to_string(id + 1) +
                          " 0 R] /ToUnicode " + std::to_string(id + 4) + " 0 R >>");
        objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + font.name +
                          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement "
                          "0 >> /FontDescriptor " +
                          std::to_string(id + 2) + " 0 R /CIDToGIDMap /Identity /W " + widths +
                          " >>");
        objects.push_back("<< /Type /FontDescriptor /FontName /" + font.name +
                          " /Flags 6 /FontBBox [-1000 " + std::to_string(descent) + " 2000 " +
                          std::to_string(ascent) + "] /ItalicAngle 0 /Ascent " +
                          std::to_string(ascent) + " /Descent " + std::to_string(descent) +
                          " /CapHeight " + std::to_string(ascent) + " /StemV 80 /FontFile2 " +
                          std::to_string(id + 3) + " 0 R >>");
        const std::string packed = deflate_bytes(file);
        if (packed.empty()) return Err("Unable to prepare the PDF fonts");
        objects.push_back("<< /Length " + std::to_string(packed.size()) + " /Length1 " +
                          std::to_string(file.size()) + " /Filter /FlateDecode >>\nstream\n" +
                          packed + "\nendstream");
        const std::string cmap = to_unicode_cmap(font);
        objects.push_back("<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap +
                          "\nendstream");
        font_resources += "/F" + std::to_string(f + 1) + " " + std::to_string(id) + " 0 R ";
    }
    std::string kids;
    const std::size_t first_page = objects.size();
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::size_t id = first_page + 2 * p;
        kids += std::to_string(id) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(kPageWidth) +
                          " " + number(kPageHeight) + "] /Resources << /Font << " + font_resources +
                          ">> >> /Contents " + std::to_string(id + 1) + " 0 R >>");
        std::string content = "BT\n0.3 w\n" + pages[p] + "ET\n";
        if (!drawings[p].empty()) content += "q\n0 g\n" + drawings[p] + "Q\n";
        const std::string stream = deflate_bytes(content);
        if (stream.empty()) return Err("Unable to write the PDF");
        objects.push_back("<< /Length " + std::to_string(stream.size()) +
                          " /Filter /FlateDecode >>\nstream\n" + stream + "\nendstream");
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[3] = "<< /Title " + info_text(info.title);
    if (!info.subject.empty()) objects[3] += " /Subject " + info_text(info.subject);
    if (!info.keywords.empty()) objects[3] += " /Keywords " + info_text(info.keywords);
    objects[3] += " /Producer (Pelmiran) >>";

    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets(objects.size());
    for (std::size_t id = 1; id < objects.size(); ++id) {
        offsets[id] = out.size();
        out += std::to_string(id) + " 0 obj\n" + objects[id] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    char entry[24];
    for (std::size_t id = 1; id < objects.size(); ++id) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[id]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size()) +
           " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace pelmiran::document_export
