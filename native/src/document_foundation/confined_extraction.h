#pragma once
// Extraction in the `pelmiran-extract` helper: the application hands it the opened custody file
// and reads back the outcome as JSON, so no parser of outside bytes runs in the application.
#include <functional>
#include <string>
#include <string_view>

#include "document_foundation/confined_process.h"
#include "document_foundation/extraction.h"
#include "json/json.h"

namespace pelmiran::document_foundation {

// The outcome as the helper writes it, and read back; a reading failure is the helper's fault
// and answers an error text.
Json outcome_json(const ExtractionOutcome& outcome);
Result<ExtractionOutcome> outcome_from_json(std::string_view text);

// The helper's path: beside the running program, else where the build put it.
std::string extraction_helper_path();

// Runs the helper on `fd` under the limits; a helper that dies, overruns a bound or answers
// nonsense gives a failed outcome whose error says so in plain words.
ExtractionOutcome extract_confined(int fd, std::string_view extension,
                                   const ExtractionSettings& settings,
                                   const std::function<bool()>& cancelled = {},
                                   const ChildLimits& limits = {});

}  // namespace pelmiran::document_foundation
