// qpdf's old smart-pointer type is not used here: its transition warning is turned off by
// leaving the type out altogether.
#define POINTERHOLDER_TRANSITION 4
#include "document_foundation/searchable_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "document_foundation/extraction.h"
#include "document_foundation/ocr.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kLayersUnreadable = "The recognised words could not be read";
constexpr std::string_view kFontName = "/PelmiranOcr";
// A4 in points: an image document's page fits inside it, turned to the image's orientation.
constexpr double kA4Short = 595.28, kA4Long = 841.89;

// The words as UTF-16 code units in hexadecimal, one character code each (the font maps every
// code to itself in its ToUnicode table); characters beyond the BMP, which no court scan holds,
// become U+FFFD.
std::string utf16_hex(std::string_view text, std::size_t& units) {
    std::string out;
    units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = next_code_point(text, i);
        if (!c) {
            ++i;
            c = U'\uFFFD';
        }
        char32_t cp = *c;
        if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        out += fmt::format("{:04X}", static_cast<unsigned>(cp));
        ++units;
    }
    return out;
}

std::string number(double v) {
    if (std::abs(v) < 0.005) v = 0;
    return fmt::format("{:.2f}", v);
}

// Every code of the two-byte range to itself, in blocks of at most 100 ranges as a CMap allows.
std::string to_unicode_cmap() {
    std::string ranges;
    for (int block = 0; block < 256; block += 100) {
        const int count = std::min(100, 256 - block);
        ranges += fmt::format("{} beginbfrange\n", count);
        for (int hi = block; hi < block + count; ++hi)
            ranges += fmt::format("<{0:02X}00> <{0:02X}FF> <{0:02X}00>\n", hi);
        ranges += "endbfrange\n";
    }
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
           ranges + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The glyphless font the engine's package ships: every glyph empty and half an em wide. Absent,
// the font is named without a program; invisible text needs no glyphs to be found.
std::string glyphless_font_program() {
    std::ifstream in(std::filesystem::path(kTessdataFolder) / "pdf.ttf", std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One Type 0 font for every page: character codes are UTF-16 units, each drawn by glyph 1.
QPDFObjectHandle make_font(QPDF& pdf) {
    std::string to_glyph;
    to_glyph.reserve(2 * 65536);
    for (int i = 0; i < 65536; ++i) to_glyph += std::string("\x00\x01", 2);
    QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] "
        "/ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 >>"));
    if (const std::string program = glyphless_font_program(); !program.empty()) {
        QPDFObjectHandle file = pdf.newStream(program);
        file.getDict().replaceKey(
            "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
        descriptor.replaceKey("/FontFile2", file);
    }
    QPDFObjectHandle cid = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>"));
    cid.replaceKey("/FontDescriptor", descriptor);
    cid.replaceKey("/CIDToGIDMap", pdf.newStream(to_glyph));
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
    font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid}));
    font.replaceKey("/ToUnicode", pdf.newStream(to_unicode_cmap()));
    return font;
}

// The page's font resource under a name no other resource of the page uses.
std::string add_font_resource(QPDFObjectHandle page, QPDFObjectHandle font) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    std::string name(kFontName);
    for (int n = 1; fonts.hasKey(name) && !(fonts.getKey(name).getObjGen() == font.getObjGen());
         ++n)
        name = std::string(kFontName) + std::to_string(n);
    fonts.replaceKey(name, font);
    return name;
}

double box_number(QPDFObjectHandle box, int i, double fallback) {
    if (!box.isArray() || box.getArrayNItems() != 4) return fallback;
    QPDFObjectHandle v = box.getArrayItem(i);
    return v.isNumber() ? v.getNumericValue() : fallback;
}

// The page as a reader shows it: the crop box within the media box, and the page's rotation.
PageFrame frame_of(QPDFPageObjectHelper& page) {
    QPDFObjectHandle media = page.getMediaBox();
    QPDFObjectHandle crop = page.getCropBox();
    double m[4] = {box_number(media, 0, 0), box_number(media, 1, 0), box_number(media, 2, 612),
                   box_number(media, 3, 792)};
    double c[4] = {box_number(crop, 0, m[0]), box_number(crop, 1, m[1]), box_number(crop, 2, m[2]),
                   box_number(crop, 3, m[3])};
    auto ordered = [](double* b) {
        if (b[0] > b[2]) std::swap(b[0], b[2]);
        if (b[1] > b[3]) std::swap(b[1], b[3]);
    };
    ordered(m);
    ordered(c);
    const double x0 = std::max(m[0], c[0]), y0 = std::max(m[1], c[1]);
    const double x1 = std::max(x0, std::min(m[2], c[2])), y1 = std::max(y0, std::min(m[3], c[3]));
    int rotate = 0;
    QPDFObjectHandle r = page.getObjectHandle().getKey("/Rotate");
    if (r.isInteger()) rotate = static_cast<int>(r.getIntValue() % 360);
    return page_frame(x0, y0, x1, y1, rotate);
}

Result<SearchablePdf> overlay_pdf(int fd, const TextLayers& layers, std::FILE* out) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Err("The stored file could not be opened");
    std::FILE* in = ::fdopen(copy, "rb");
    if (in == nullptr) {
        ::close(copy);
        return Err("The stored file could not be opened");
    }
    // Read from the start whatever the descriptor's position.
    std::rewind(in);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile("document", in, true);
    QPDFPageDocumentHelper pages_of(pdf);
    // Resources and boxes a page takes from the page tree become its own, so a font added to
    // one page reaches no other by inheritance.
    pages_of.pushInheritedAttributesToPage();
    std::vector<QPDFPageObjectHelper> pages = pages_of.getAllPages();
    SearchablePdf result{static_cast<int>(pages.size()), 0};
    std::optional<QPDFObjectHandle> font;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto layer = layers.find(static_cast<std::int64_t>(i + 1));
        if (layer == layers.end() || layer->second.lines.empty()) continue;
        if (!font) font = make_font(pdf);
        QPDFPageObjectHelper& page = pages[i];
        const std::string name = add_font_resource(page.getObjectHandle(), *font);
        // The page's own drawing is closed in a saved graphics state, so whatever it leaves set
        // (a transformation, a clip) does not move the words.
        page.addPageContents(pdf.newStream("q\n"), true);
        page.addPageContents(
            pdf.newStream("\nQ\n" + text_layer_content(layer->second, frame_of(page), name)),
            false);
        ++result.pages_with_text;
    }
    QPDFWriter writer(pdf);
    writer.setOutputFile("searchable", out, false);
    // Every stream of the file is copied as it is stored: the page images stay byte for byte.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    return result;
}

struct PixFree {
    void operator()(Pix* p) const {
        if (p != nullptr) pixDestroy(&p);
    }
};
using PixHolder = std::unique_ptr<Pix, PixFree>;

// An image stream of the picture: a JPEG as it is stored, anything else as its samples (which
// the writer compresses without loss).
Result<QPDFObjectHandle> image_stream(QPDF& pdf, const std::string& bytes, int& width,
                                      int& height) {
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 ||
        h <= 0)
        return Err("Image could not be read");
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kOcrDecodeLimit)
        return Err("Image is larger than " + std::to_string(kOcrDecodeLimit / 1000000) +
                   " megapixels");
    width = w;
    height = h;
    QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image >>");
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    if (format == IFF_JFIF_JPEG && bps == 8 && (spp == 1 || spp == 3) && cmap == 0) {
        QPDFObjectHandle stream = pdf.newStream(bytes);
        dict.replaceKey("/ColorSpace",
                        QPDFObjectHandle::newName(spp == 1 ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
        stream.replaceDict(dict);
        return stream;
    }
    PixHolder pix(pixReadMem(data, bytes.size()));
    if (!pix) return Err("Image could not be read");
    if (pixGetColormap(pix.get()) != nullptr) {
        PixHolder plain(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
        if (!plain) return Err("Image could not be read");
        pix = std::move(plain);
    }
    const bool colour = pixGetDepth(pix.get()) == 32;
    if (!colour && pixGetDepth(pix.get()) != 8) {
        PixHolder grey(pixConvertTo8(pix.get(), 0));
        if (!grey) return Err("Image could not be read");
        pix = std::move(grey);
    }
    std::string samples;
    samples.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (colour ? 3 : 1));
    std::vector<l_uint8> r(static_cast<std::size_t>(w)), g(r.size()), b(r.size());
    for (int y = 0; y < h; ++y) {
        if (colour) {
            pixGetRGBLine(pix.get(), y, r.data(), g.data(), b.data());
            for (int x = 0; x < w; ++x) {
                samples += static_cast<char>(r[static_cast<std::size_t>(x)]);
                samples += static_cast<char>(g[static_cast<std::size_t>(x)]);
                samples += static_cast<char>(b[static_cast<std::size_t>(x)]);
            }
        } else {
            const l_uint32* line =
                pixGetData(pix.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(pix.get());
            for (int x = 0; x < w; ++x) samples += static_cast<char>(GET_DATA_BYTE(line, x));
        }
    }
    QPDFObjectHandle stream = pdf.newStream(samples);
    dict.replaceKey("/ColorSpace",
                    QPDFObjectHandle::newName(colour ? "/DeviceRGB" : "/DeviceGray"));
    stream.replaceDict(dict);
    return stream;
}

Result<SearchablePdf> image_pdf(int fd, const TextLayers& layers, std::FILE* out) {
    quiet_leptonica();
    PELMIRAN_TRY_ASSIGN(auto bytes, read_open_file(fd));
    QPDF pdf;
    pdf.emptyPDF();
    int w = 0, h = 0;
    PELMIRAN_TRY_ASSIGN(auto image, image_stream(pdf, bytes, w, h));
    const double scale =
        std::min((w >= h ? kA4Long : kA4Short) / w, (w >= h ? kA4Short : kA4Long) / h);
    const double pw = w * scale, ph = h * scale;
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, pw, ph)));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    std::string content = "q " + number(pw) + " 0 0 " + number(ph) + " 0 0 cm /Im0 Do Q\n";
    SearchablePdf result{1, 0};
    if (const auto layer = layers.find(1); layer != layers.end() && !layer->second.lines.empty()) {
        const std::string name = add_font_resource(page, make_font(pdf));
        content += text_layer_content(layer->second, page_frame(0, 0, pw, ph, 0), name);
        result.pages_with_text = 1;
    }
    page.replaceKey("/Contents", pdf.newStream(content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputFile("searchable", out, false);
    writer.write();
    return result;
}

}  // namespace

std::string text_layers_text(const TextLayers& layers) {
    Json pages = Json::array();
    for (const auto& [page, layer] : layers) pages.push_back(word_layer_json(layer));
    return json_text(Json{{"pages", std::move(pages)}});
}

Result<TextLayers> text_layers_from_text(std::string_view text) {
    auto parsed = parse_json(text, 16);
    if (!parsed.ok() || !parsed->is_object()) return Err(std::string(kLayersUnreadable));
    const auto pages = parsed->find("pages");
    if (pages == parsed->end() || !pages->is_array()) return Err(std::string(kLayersUnreadable));
    TextLayers layers;
    for (const Json& p : *pages) {
        auto layer = word_layer_from_json(p);
        if (!layer.ok()) return Err(std::string(kLayersUnreadable));
        const std::int64_t number = layer->page;
        layers[number] = std::move(layer).value();
    }
    return layers;
}

PageFrame page_frame(double x0, double y0, double x1, double y1, int rotate) {
    rotate = ((rotate % 360) + 360) % 360;
    rotate = (rotate + 45) / 90 * 90 % 360;
    const double cw = x1 - x0, ch = y1 - y0;
    PageFrame f;
    switch (rotate) {
        case 90:
            f = {ch, cw, {0, 1, -1, 0, x1, y0}};
            break;
        case 180:
            f = {cw, ch, {-1, 0, 0, -1, x1, y1}};
            break;
        case 270:
            f = {ch, cw, {0, -1, 1, 0, x0, y1}};
            break;
        default:
            f = {cw, ch, {1, 0, 0, 1, x0, y0}};
            break;
    }
    return f;
}

std::string text_layer_content(const PageWordLayer& given, const PageFrame& frame,
                               std::string_view font) {
    // Words without places are laid out for this page, in a picture of its own shape.
    const PageWordLayer layer =
        given.placed ? given
                     : evenly_laid_layer(given.page, layer_text(given),
                                         static_cast<int>(std::lround(frame.width * 4)),
                                         static_cast<int>(std::lround(frame.height * 4)));
    if (layer.width <= 0 || layer.height <= 0) return {};
    const double sx = frame.width / layer.width, sy = frame.height / layer.height;
    std::string out = "q\n";
    for (double v : frame.matrix) out += number(v) + " ";
    out += "cm\nBT\n3 Tr\n" + std::string(font) + " 1 Tf\n";
    for (const LayerLine& line : layer.lines) {
        const double size = std::max(1.0, (line.box.y1 - line.box.y0) * sy);
        const double baseline = frame.height - line.baseline * sy;
        for (std::size_t i = 0; i < line.words.size(); ++i) {
            const LayerWord& word = line.words[i];
            const bool more = i + 1 < line.words.size();
            const double x = word.box.x0 * sx;
            // A word and the space after it reach to where the next word begins, so a reader
            // sees one space between them; a line read right to left has no such reach.
            double wide = (word.box.x1 - word.box.x0) * sx;
            if (more && line.words[i + 1].box.x0 * sx > x) wide = line.words[i + 1].box.x0 * sx - x;
            std::size_t units = 0;
            const std::string hex = utf16_hex(more ? word.text + " " : word.text, units);
            if (units == 0) continue;
            if (wide <= 0) wide = size * 0.5 * static_cast<double>(units);
            // Each glyph is half an em: stretched so the word fills its box.
            const double stretch = 2.0 * wide / static_cast<double>(units);
            out += number(stretch) + " 0 0 " + number(size) + " " + number(x) + " " +
                   number(baseline) + " Tm <" + hex + "> Tj\n";
        }
    }
    out += "ET\nQ\n";
    return out;
}

Result<SearchablePdf> write_searchable_pdf(int fd, std::string_view extension,
                                           const TextLayers& layers, std::FILE* out) {
    try {
        if (extension == "pdf") return overlay_pdf(fd, layers, out);
        if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "tif" ||
            extension == "tiff")
            return image_pdf(fd, layers, out);
        return Err("Only scanned PDFs and images can be made searchable");
    } catch (const std::exception& e) {
        return Err(std::string("The searchable PDF could not be written: ") + e.what());
    }
}

}  // namespace pelmiran::document_foundation
