#include "document_foundation/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cmath>
#include <filesystem>

#include "text/utf8_check.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

// Leptonica writes its complaints about a bad image to stderr; the outcome carries our text.
void quiet_leptonica() {
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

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

Result<RecognisedPage> OcrEngine::recognised() {
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    RecognisedPage page;
    if (!text) return Err("OCR engine could not recognise the page");
    const std::string_view raw(text.get());
    // Recognised text is outside input like any other extracted text.
    if (raw.find('\0') != std::string_view::npos || !is_valid_utf8(raw))
        return Err("stream did not contain valid UTF-8");
    page.text = std::string(trim_white_space(raw));
    page.confidence = page.text.empty() ? 0 : api_->MeanTextConf();
    api_->Clear();
    return page;
}

Result<RecognisedPage> OcrEngine::recognise_grey(const unsigned char* pixels, int width, int height,
                                                 int bytes_per_line, int dpi) {
    if (width <= 0 || height <= 0) return Err("OCR page has no pixels");
    api_->SetImage(pixels, width, height, 1, bytes_per_line);
    api_->SetSourceResolution(dpi);
    return recognised();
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
    return recognised();
}

}  // namespace pelmiran::document_foundation
