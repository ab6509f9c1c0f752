#include "document_foundation/page_image.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "document_foundation/extraction.h"
#include "document_foundation/ocr.h"

namespace pelmiran::document_foundation {

namespace {

struct PixFree {
    void operator()(Pix* p) const {
        if (p != nullptr) pixDestroy(&p);
    }
};
using PixHolder = std::unique_ptr<Pix, PixFree>;

std::string no_page(int page) {
    return "This document has no page " + std::to_string(page);
}

Result<std::string> png_bytes(Pix* pix) {
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMemPng(&data, &size, pix, 0.0f) != 0 || data == nullptr)
        return Err("The page picture could not be made");
    std::string out(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return out;
}

// A rendered page (poppler's 0xAARRGGBB words) as a picture: 8-bit grey when every pixel is
// grey (a scan), else 32-bit colour (a stamp or signature in ink keeps its colour).
Result<std::string> png_of_rendered(const poppler::image& image) {
    const int w = image.width(), h = image.height();
    const auto* rows = reinterpret_cast<const unsigned char*>(image.const_data());
    const int stride = image.bytes_per_row();
    auto pixel = [&](int x, int y) {
        std::uint32_t p;
        std::memcpy(&p, rows + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
        return p;
    };
    bool grey = true;
    for (int y = 0; y < h && grey; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = pixel(x, y);
            const auto r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r != g || g != b) {
                grey = false;
                break;
            }
        }
    PixHolder pix(pixCreate(w, h, grey ? 8 : 32));
    if (!pix) return Err("The page picture could not be made");
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = pixel(x, y);
            if (grey) {
                SET_DATA_BYTE(line, x, p & 0xFF);
            } else {
                l_uint32 word = 0;
                composeRGBPixel((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, &word);
                line[x] = word;
            }
        }
    }
    return png_bytes(pix.get());
}

Result<std::string> pdf_page_png(int fd, int page, int longest_side) {
    PELMIRAN_TRY_ASSIGN(auto doc, open_pdf_descriptor(fd));
    if (page < 1 || page > doc->pages()) return Err(no_page(page));
    std::unique_ptr<poppler::page> p(doc->create_page(page - 1));
    if (!p) return Err(no_page(page));
    // The page as it is shown: its crop box, turned as the page says.
    const poppler::rectf box = p->page_rect(poppler::crop_box);
    const double longest_points = std::max(std::abs(box.width()), std::abs(box.height()));
    if (longest_points <= 0) return Err("The page has no size to draw");
    const double dpi = std::min(kPageImageMaxDpi, longest_side * 72.0 / longest_points);
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const poppler::image image = renderer.render_page(p.get(), dpi, dpi);
    if (!image.is_valid()) return Err("The page could not be drawn");
    return png_of_rendered(image);
}

Result<std::string> picture_png(int fd, int page, int longest_side) {
    if (page != 1) return Err(no_page(page));
    PELMIRAN_TRY_ASSIGN(auto bytes, read_open_file(fd));
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 ||
        h <= 0)
        return Err("Image could not be read");
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kOcrDecodeLimit)
        return Err("Image is larger than " + std::to_string(kOcrDecodeLimit / 1000000) +
                   " megapixels");
    PixHolder pix(pixReadMem(data, bytes.size()));
    if (!pix) return Err("Image could not be read");
    if (pixGetColormap(pix.get()) != nullptr) {
        PixHolder plain(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
        if (!plain) return Err("Image could not be read");
        pix = std::move(plain);
    }
    const int longest = std::max(w, h);
    if (longest > longest_side) {
        const float scale = static_cast<float>(longest_side) / static_cast<float>(longest);
        PixHolder smaller(pixScale(pix.get(), scale, scale));
        if (!smaller) return Err("Image could not be scaled");
        pix = std::move(smaller);
    }
    return png_bytes(pix.get());
}

}  // namespace

bool has_page_images(std::string_view extension) {
    return extension == "pdf" || extension == "png" || extension == "jpg" || extension == "jpeg" ||
           extension == "tif" || extension == "tiff";
}

Result<std::string> render_page_png(int fd, std::string_view extension, int page,
                                    int longest_side) {
    quiet_leptonica();
    if (!has_page_images(extension)) return Err("This kind of document has no page pictures");
    longest_side = std::clamp(longest_side, 64, 4000);
    try {
        if (extension == "pdf") return pdf_page_png(fd, page, longest_side);
        return picture_png(fd, page, longest_side);
    } catch (const std::exception& e) {
        return Err(std::string("The page could not be drawn: ") + e.what());
    }
}

Result<PngSize> png_size(std::string_view png) {
    // The signature, then the IHDR chunk: its length, its name, width and height (big-endian).
    static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR")
        return Err("The page picture could not be read");
    auto number = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    const std::uint32_t w = number(16), h = number(20);
    if (w == 0 || h == 0 || w > 100000 || h > 100000)
        return Err("The page picture could not be read");
    return PngSize{static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace pelmiran::document_foundation
