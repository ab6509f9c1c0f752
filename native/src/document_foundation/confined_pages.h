#pragma once
// The page pictures and the searchable PDF of a stored document, made in the `pelmiran-extract`
// helper from the opened custody file: no parser of the file's bytes runs in the application.
// What comes back goes to the page or into the file the lawyer chose, never to a cache.
#include <functional>
#include <string>
#include <string_view>

#include "document_foundation/confined_process.h"
#include "document_foundation/searchable_pdf.h"
#include "result.h"

namespace pelmiran::document_foundation {

// PNG bytes of one page (from 1).
Result<std::string> page_image_confined(int fd, std::string_view extension, int page);

// The searchable PDF, its bytes handed to `sink` as the helper writes them (false from the sink
// stops the helper); answers how many pages it has and how many got words.
Result<SearchablePdf> searchable_pdf_confined(int fd, std::string_view extension,
                                              const TextLayers& layers,
                                              const std::function<bool(std::string_view)>& sink);

}  // namespace pelmiran::document_foundation
