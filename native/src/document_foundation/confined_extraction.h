#pragma once
// Extraction in the `pelmiran-extract` helper: the application hands it the opened custody file
// and reads back the outcome as JSON, so no parser of outside bytes runs in the application. A
// scanned PDF is read in two steps: one helper reads the text layer and names the pages left to
// recognise, then one helper per page recognises it (on the engines of the OCR pool), each
// under the bounds of one page.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "document_foundation/confined_process.h"
#include "document_foundation/extraction.h"
#include "json/json.h"

namespace pelmiran::document_foundation {

// The outcome as the helper writes it, and read back; a reading failure is the helper's fault
// and answers an error text.
Json outcome_json(const ExtractionOutcome& outcome);
Result<ExtractionOutcome> outcome_from_json(std::string_view text);

// The text layer with its pages to recognise, as the helper writes it, and read back.
Json text_layer_json(const PdfTextLayer& layer);
Result<PdfTextLayer> text_layer_from_json(const Json& j);
// One recognised page, as the helper writes it, and read back.
Json recognised_page_json(const RecognisedPage& page);
Result<RecognisedPage> recognised_page_from_json(std::string_view text);

// The helper's path: beside the running program, else where the build put it.
std::string extraction_helper_path();

// The helper on `fd` under the limits: the outcome, or for a PDF with pages to recognise its
// text layer. A helper that dies, overruns a bound or answers nonsense gives a failed outcome
// whose error says so in plain words.
std::variant<ExtractionOutcome, PdfTextLayer> read_confined(int fd, std::string_view extension,
                                                            const ExtractionSettings& settings,
                                                            const std::function<bool()>& cancelled,
                                                            const ChildLimits& limits = {});

// Page `page` of the PDF behind `fd`, recognised by a helper of its own under the limits of one
// page: a page that overruns them is not recognised ("took too long"), nor one whose helper
// dies or fails. Fails only when the helper cannot be started at all.
Result<PageRecognition> recognise_page_confined(int fd, int page, std::string_view languages,
                                                const std::function<bool()>& stop,
                                                const ChildLimits& limits = {});

// The whole road without a workspace: the helper reads the document, and the pages it leaves
// are recognised on the OCR pool, `settings.ocr_engines` at most at once; `progress` hears
// "N of M pages recognised" as they finish.
ExtractionOutcome extract_confined(int fd, std::string_view extension,
                                   const ExtractionSettings& settings,
                                   const std::function<bool()>& cancelled = {},
                                   const ChildLimits& limits = {},
                                   const ChildLimits& page_limits = {});

}  // namespace pelmiran::document_foundation
