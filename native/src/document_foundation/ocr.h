#pragma once
// Text recognition of scans and photos with Tesseract: the engine and its language files, and
// one page at a time from grey pixels or from the bytes of an image file. Only the extraction
// helper process runs the engine; the application asks only whether it is installed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document_foundation/word_layer.h"
#include "result.h"

namespace tesseract {
class TessBaseAPI;
}

namespace pelmiran::document_foundation {

inline constexpr std::string_view kDefaultOcrLanguages = "eng+hin";
// The setting that replaces the default language list (app_settings of the workspace).
inline constexpr std::string_view kOcrLanguagesSetting = "documents.ocrLanguages";
inline constexpr std::string_view kTessdataFolder = "/usr/share/tesseract-ocr/5/tessdata";
inline constexpr int kOcrDpi = 300;
// A page is rendered or scaled down to at most this many pixels: a poster-sized page or a huge
// photo costs seconds, not minutes.
inline constexpr std::uint64_t kOcrPixelLimit = 40000000;
// An image file larger than this is not decoded at all.
inline constexpr std::uint64_t kOcrDecodeLimit = 120000000;
// The pages of one PDF recognised in one job; the rest go to review. Case records run to
// hundreds of scanned pages, and each page has its own time bound, so this is far above them.
inline constexpr int kOcrPageLimit = 2000;
// Below this mean word confidence a page's text is kept but the version goes to review, and the
// page is listed first there as one the lawyer should check against its image.
inline constexpr int kLowOcrConfidence = 70;

// "eng", "eng+hin", "hin+mar": letters, digits and "_" parted by "+"; at most 8 languages.
bool valid_ocr_languages(std::string_view languages);
// Whether every language file of the list is installed.
bool ocr_languages_installed(std::string_view languages);
// "5.3.0"
std::string ocr_engine_version();
// Keeps the image library's own complaints off standard error (the caller says what failed).
void quiet_leptonica();

struct RecognisedPage {
    std::string text;  // checked UTF-8 without NUL, trimmed
    int confidence = 0;
    // The picture the engine read and where its words are on it.
    int width = 0;
    int height = 0;
    std::vector<LayerLine> lines;
};

class OcrEngine {
  public:
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    static Result<std::unique_ptr<OcrEngine>> start(std::string_view languages);
    // One grey page, 8 bits a pixel.
    Result<RecognisedPage> recognise_grey(const unsigned char* pixels, int width, int height,
                                          int bytes_per_line, int dpi);
    // One image file (PNG, JPEG, TIFF: its first page), scaled down past the pixel limit.
    Result<RecognisedPage> recognise_image(std::string_view bytes);

  private:
    OcrEngine() = default;
    Result<RecognisedPage> recognised(int width, int height);
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace pelmiran::document_foundation
