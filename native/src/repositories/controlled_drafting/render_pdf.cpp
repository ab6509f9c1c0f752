// The PDF rendering of an approved controlled draft. Text is shaped by HarfBuzz, so Devanagari
// conjuncts and vowel signs come out as a reader expects, and each font is embedded as the
// subset of glyphs the draft uses, with a map back to the text so the PDF stays searchable.
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "repositories/controlled_drafting/render.h"

namespace pelmiran::controlled_drafting {

namespace {

namespace fs = std::filesystem;

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 72.0;
constexpr double kFontSize = 12.0;
constexpr double kLineHeight = 24.0;  // double spacing
constexpr double kParagraphGap = 12.0;
constexpr double kFooterBaseline = 36.0;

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

struct Glyph {
    int font = 0;
    unsigned gid = 0;
    double x = 0, y = 0;  // offset from the word's origin, in points
};

struct Word {
    std::vector<Glyph> glyphs;
    double width = 0;
    std::string text;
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
    // whichever has the glyph.
    int font_for(std::uint32_t cp, int current) const {
        if (is_neutral(cp) && current >= 0) return current;
        if (is_devanagari(cp)) return 1;
        if (fonts_[0].has(cp)) return 0;
        if (fonts_[1].blob && fonts_[1].has(cp)) return 1;
        return 0;
    }

    Result<Word> shape(std::string_view text, double size) {
        Word word;
        word.text = std::string(text);
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i, end = i;
            int font = -1;
            while (end < text.size()) {
                std::size_t probe = end;
                const std::uint32_t cp = next_code_point(text, probe);
                const int f = font_for(cp, font);
                if (font >= 0 && f != font) break;
                font = f;
                end = probe;
            }
            if (!fonts_[font].blob) return Err(std::string(kFontMissing));
            PELMIRAN_TRY(
                shape_run(word, fonts_[font], font, text.substr(start, end - start), size));
            i = end;
        }
        return word;
    }

  private:
    Status shape_run(Word& word, Font& font, int index, std::string_view run, double size) {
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
                                   pos[g].y_offset * scale});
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

struct Line {
    std::vector<Word> words;
    double width = 0;  // words and the plain gaps between them
};

}  // namespace

Result<std::string> render_controlled_pdf(std::string_view version_id,
                                          std::string_view content_hash, std::string_view content) {
    std::vector<Font> fonts(2);
    const fs::path latin = find_font("NotoSerif-Regular.ttf");
    if (latin.empty() || !fonts[0].load(latin, "PLMAAA+NotoSerif-Regular"))
        return Err(std::string(kFontMissing));
    if (const fs::path deva = find_font("NotoSerifDevanagari-Regular.ttf"); !deva.empty())
        (void)fonts[1].load(deva, "PLMAAB+NotoSerifDevanagari-Regular");
    Shaper shaper(fonts);
    PELMIRAN_TRY_ASSIGN(auto space, shaper.shape(" ", kFontSize));
    const double space_width = space.width > 0 ? space.width : kFontSize / 4;
    const double text_width = kPageWidth - 2 * kMargin;

    std::vector<std::string> pages(1);
    double y = kPageHeight - kMargin - kFontSize;
    auto new_page = [&] {
        pages.emplace_back();
        y = kPageHeight - kMargin - kFontSize;
    };
    auto draw_word = [&](const Word& word, double x, double baseline, bool bold) {
        std::string& out = pages.back();
        // The word's own text rides with its glyphs: a reader copies or searches what was
        // written, whatever order and shapes the script's glyphs are drawn in.
        out += "/Span << /ActualText <FEFF" + utf16_hex(word.text) + "> >> BDC\n";
        for (const Glyph& g : word.glyphs) {
            char gid[8];
            std::snprintf(gid, sizeof gid, "%04X", g.gid);
            out += "/F" + std::to_string(g.font + 1) + " " + number(kFontSize) + " Tf " +
                   (bold ? "2 Tr " : "0 Tr ") + "1 0 0 1 " + number(x + g.x) + " " +
                   number(baseline + g.y) + " Tm <" + gid + "> Tj\n";
        }
        out += "EMC\n";
    };

    for (const DraftBlock& block : draft_blocks(content)) {
        // Each line feed of the block is a forced break; words wrap greedily within a line.
        std::size_t start = 0;
        std::vector<std::pair<Line, bool>> lines;  // a line and whether it ends a forced line
        for (;;) {
            const std::size_t end = block.text.find('\n', start);
            std::string_view part =
                std::string_view(block.text)
                    .substr(start, end == std::string::npos ? std::string::npos : end - start);
            Line line;
            std::size_t w = 0;
            while (w <= part.size()) {
                std::size_t gap = part.find(' ', w);
                if (gap == std::string_view::npos) gap = part.size();
                if (gap > w) {
                    PELMIRAN_TRY_ASSIGN(auto word,
                                        shaper.shape(part.substr(w, gap - w), kFontSize));
                    const double with =
                        line.words.empty() ? word.width : line.width + space_width + word.width;
                    if (!line.words.empty() && with > text_width) {
                        lines.emplace_back(std::move(line), false);
                        line = Line{};
                        line.width = word.width;
                    } else {
                        line.width = with;
                    }
                    line.words.push_back(std::move(word));
                }
                w = gap + 1;
            }
            lines.emplace_back(std::move(line), true);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // A heading is kept with the line that follows it.
        if (block.heading && y - kLineHeight < kMargin) new_page();
        for (auto& [line, forced] : lines) {
            if (y < kMargin) new_page();
            double x = kMargin;
            double gap = space_width;
            if (block.heading) {
                x = kMargin + std::max(0.0, (text_width - line.width) / 2);
            } else if (!forced && line.words.size() > 1) {
                // Justified, as the Word document is; a paragraph's last line is not stretched.
                gap += (text_width - line.width) / static_cast<double>(line.words.size() - 1);
            }
            for (const Word& word : line.words) {
                draw_word(word, x, y, block.heading);
                x += word.width + gap;
            }
            y -= kLineHeight;
        }
        y -= kParagraphGap;
    }

    // Page numbers, centred below the text.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        PELMIRAN_TRY_ASSIGN(auto label, shaper.shape(std::to_string(p + 1), 10));
        std::string& out = pages[p];
        for (const Glyph& g : label.glyphs) {
            char gid[8];
            std::snprintf(gid, sizeof gid, "%04X", g.gid);
            out += "/F1 10 Tf 0 Tr 1 0 0 1 " + number((kPageWidth - label.width) / 2 + g.x) + " " +
                   number(kFooterBaseline) + " Tm <" + gid + "> Tj\n";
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
        const std::string stream = deflate_bytes("BT\n0.3 w\n" + pages[p] + "ET\n");
        if (stream.empty()) return Err("Unable to write the PDF");
        objects.push_back("<< /Length " + std::to_string(stream.size()) +
                          " /Filter /FlateDecode >>\nstream\n" + stream + "\nendstream");
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[3] = "<< /Title (Controlled legal draft) /Subject " + pdf_text(version_id) +
                 " /Keywords " + pdf_text(content_hash) + " /Producer (Pelmiran) >>";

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

}  // namespace pelmiran::controlled_drafting
