#include "document_foundation/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "text/utf8_check.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

// Leptonica writes its complaints about a bad image to stderr; the outcome carries our text.
void quiet_leptonica() {
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

namespace {

struct PixFree {
    void operator()(Pix* p) const {
        if (p != nullptr) pixDestroy(&p);
    }
};
using PixHolder = std::unique_ptr<Pix, PixFree>;

}  // namespace

bool valid_ocr_languages(std::string_view languages) {
    if (languages.empty() || languages.size() > 80) return false;
    int count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = languages.find('+', start);
        const std::string_view one = languages.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (one.empty() || one.size() > 16) return false;
        for (char c : one)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_'))
                return false;
        if (++count > 8) return false;
        if (plus == std::string_view::npos) return true;
        start = plus + 1;
    }
}

bool ocr_languages_installed(std::string_view languages) {
    if (!valid_ocr_languages(languages)) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = languages.find('+', start);
        const std::string one(languages.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        std::error_code ec;
        const auto file = std::filesystem::path(kTessdataFolder) / (one + ".traineddata");
        if (!std::filesystem::is_regular_file(file, ec)) return false;
        if (plus == std::string_view::npos) return true;
        start = plus + 1;
    }
}

std::string ocr_engine_version() {
    return tesseract::TessBaseAPI::Version();
}

OcrEngine::~OcrEngine() {
    if (api_) api_->End();
}

Result<std::unique_ptr<OcrEngine>> OcrEngine::start(std::string_view languages) {
    if (!valid_ocr_languages(languages))
        return Err("OCR language list is not valid: " + std::string(languages));
    if (!ocr_languages_installed(languages))
        return Err("OCR language files are not installed: " + std::string(languages));
    quiet_leptonica();
    std::unique_ptr<OcrEngine> engine(new OcrEngine());
    engine->api_ = std::make_unique<tesseract::TessBaseAPI>();
    const std::string folder(kTessdataFolder);
    const std::string list(languages);
    if (engine->api_->Init(folder.c_str(), list.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return Err("OCR engine could not start with " + list);
    engine->api_->SetPageSegMode(tesseract::PSM_AUTO);
    // Tesseract prints "Estimating resolution" and the like to stderr otherwise.
    engine->api_->SetVariable("debug_file", "/dev/null");
    return engine;
}

namespace {

LayerBox clamped_box(int left, int top, int right, int bottom, int width, int height) {
    LayerBox b{std::clamp(left, 0, width), std::clamp(top, 0, height), 0, 0};
    b.x1 = std::clamp(right, b.x0, width);
    b.y1 = std::clamp(bottom, b.y0, height);
    return b;
}

// The words of the page just recognised, line by line in reading order, with their boxes.
// A word whose text is not valid UTF-8 is left out of the layer (the page's text refuses it
// anyway).
std::vector<LayerLine> word_lines(tesseract::TessBaseAPI& api, int width, int height) {
    std::vector<LayerLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    do {
        if (it->Empty(RIL_WORD)) continue;
        if (lines.empty() || it->IsAtBeginningOf(RIL_TEXTLINE)) {
            LayerLine line;
            int l = 0, t = 0, r = 0, b = 0;
            if (it->BoundingBox(RIL_TEXTLINE, &l, &t, &r, &b))
                line.box = clamped_box(l, t, r, b, width, height);
            int bx1 = 0, by1 = 0, bx2 = 0, by2 = 0;
            line.baseline = it->Baseline(RIL_TEXTLINE, &bx1, &by1, &bx2, &by2)
                                ? std::clamp((by1 + by2) / 2, 0, height)
                                : line.box.y1;
            lines.push_back(std::move(line));
        }
        std::unique_ptr<char[]> word(it->GetUTF8Text(RIL_WORD));
        if (!word) continue;
        const std::string_view raw(word.get());
        if (!is_valid_utf8(raw)) continue;
        const std::string_view text = trim_white_space(raw);
        if (text.empty()) continue;
        int l = 0, t = 0, r = 0, b = 0;
        if (!it->BoundingBox(RIL_WORD, &l, &t, &r, &b)) continue;
        lines.back().words.push_back({std::string(text), clamped_box(l, t, r, b, width, height)});
    } while (it->Next(RIL_WORD));
    std::erase_if(lines, [](const LayerLine& line) { return line.words.empty(); });
    return lines;
}

}  // namespace

Result<RecognisedPage> OcrEngine::recognised(int width, int height) {
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    RecognisedPage page;
    if (!text) return Err("OCR engine could not recognise the page");
    const std::string_view raw(text.get());
    // Recognised text is outside input like any other extracted text.
    if (raw.find('\0') != std::string_view::npos || !is_valid_utf8(raw))
        return Err("stream did not contain valid UTF-8");
    page.text = std::string(trim_white_space(raw));
    page.confidence = page.text.empty() ? 0 : api_->MeanTextConf();
    page.width = width;
    page.height = height;
    if (!page.text.empty()) page.lines = word_lines(*api_, width, height);
    api_->Clear();
    return page;
}

Result<RecognisedPage> OcrEngine::recognise_grey(const unsigned char* pixels, int width, int height,
                                                 int bytes_per_line, int dpi) {
    if (width <= 0 || height <= 0) return Err("OCR page has no pixels");
    api_->SetImage(pixels, width, height, 1, bytes_per_line);
    api_->SetSourceResolution(dpi);
    return recognised(width, height);
}

Result<RecognisedPage> OcrEngine::recognise_image(std::string_view bytes) {
    quiet_leptonica();
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 ||
        h <= 0)
        return Err("Image could not be read");
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (pixels > kOcrDecodeLimit)
        return Err("Image is larger than " + std::to_string(kOcrDecodeLimit / 1000000) +
                   " megapixels");
    PixHolder pix(pixReadMem(data, bytes.size()));
    if (!pix) return Err("Image could not be read");
    if (pixels > kOcrPixelLimit) {
        const float scale =
            static_cast<float>(std::sqrt(static_cast<double>(kOcrPixelLimit) / pixels));
        PixHolder smaller(pixScale(pix.get(), scale, scale));
        if (!smaller) return Err("Image could not be scaled");
        pix = std::move(smaller);
    }
    // Photos seldom state a resolution; Tesseract reads letters best when told one.
    if (pixGetXRes(pix.get()) < 70) pixSetResolution(pix.get(), kOcrDpi, kOcrDpi);
    api_->SetImage(pix.get());
    return recognised(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
}

}  // namespace pelmiran::document_foundation
