#pragma once
// What the page picture and the searchable PDF of a version are made from, read under the
// workspace connection's lock: the opened custody file and, for the PDF, the recognised words
// of every page that was read from a scan. The drawing and writing happen after the lock is
// given back, in the helper.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "document_foundation/searchable_pdf.h"
#include "fs_util/posix_file.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

inline constexpr std::string_view kNoRecognisedPagesText =
    "This document has no pages recognised from a scan";

struct VersionPages {
    FileDescriptor file;
    std::string extension;
};

// The custody file of a version that is not tombstoned, for drawing page `page` (from 1): only
// a PDF or an image has pictures of its pages, and only pages it has ("This document has no
// page N", by the page count extraction recorded).
Result<VersionPages> open_page_picture_source(Database& db, const std::filesystem::path& workspace,
                                              std::string_view version_id, std::int64_t page);

struct SearchableSource {
    VersionPages pages;
    TextLayers layers;
};

// The custody file (its bytes checked against the recorded hash, since the result stands for
// the original) and a layer for each recognised page: its stored words where they were kept,
// else the page's stored text laid out line by line.
Result<SearchableSource> open_searchable_source(Database& db,
                                                const std::filesystem::path& workspace,
                                                std::string_view version_id);

}  // namespace pelmiran::document_foundation
