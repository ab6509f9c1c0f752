#include "document_foundation/operations/page_views.h"

#include <map>

#include "db/sqlite.h"
#include "document_foundation/operations/recognised_pages.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/operations/version_export.h"
#include "document_foundation/page_image.h"

namespace pelmiran::document_foundation {

namespace {

Result<std::optional<std::int64_t>> read_page_count(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT page_count FROM document_versions WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<std::int64_t>();
    return stmt->read_named<std::optional<std::int64_t>>(0);
}

// Each page's stored text, its spans joined by line breaks.
Result<std::map<std::int64_t, std::string>> read_page_texts(Database& db,
                                                            std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT page, text FROM extraction_spans WHERE "
                                             "document_version_id=?1 ORDER BY ordinal"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    std::map<std::int64_t, std::string> texts;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        PELMIRAN_TRY_ASSIGN(auto page, stmt->read_named<std::int64_t>(0));
        PELMIRAN_TRY_ASSIGN(auto text, stmt->read_named<std::string>(1));
        std::string& joined = texts[page];
        if (!joined.empty()) joined += '\n';
        joined += text;
    }
    return texts;
}

Result<VersionPages> open_pages(Database& db, const std::filesystem::path& workspace,
                                std::string_view version_id, CustodySource& source,
                                std::string_view refusal) {
    PELMIRAN_TRY_ASSIGN(source, read_custody_source(db, version_id));
    if (!has_page_images(source.extension)) return Err(std::string(refusal));
    PELMIRAN_TRY_ASSIGN(auto file, open_custody_source(workspace, source));
    return VersionPages{std::move(file), source.extension};
}

}  // namespace

Result<VersionPages> open_page_picture_source(Database& db, const std::filesystem::path& workspace,
                                              std::string_view version_id, std::int64_t page) {
    CustodySource source;
    PELMIRAN_TRY_ASSIGN(auto pages, open_pages(db, workspace, version_id, source,
                                               "Only PDFs and images have pages to show"));
    PELMIRAN_TRY_ASSIGN(auto count, read_page_count(db, version_id));
    const std::int64_t known = source.extension == "pdf" ? count.value_or(page) : 1;
    if (page < 1 || page > known) return Err("This document has no page " + std::to_string(page));
    return pages;
}

Result<SearchableSource> open_searchable_source(Database& db,
                                                const std::filesystem::path& workspace,
                                                std::string_view version_id) {
    CustodySource source;
    PELMIRAN_TRY_ASSIGN(auto pages,
                        open_pages(db, workspace, version_id, source,
                                   "Only scanned PDFs and images can be made searchable"));
    PELMIRAN_TRY_ASSIGN(auto sources, read_page_sources(db, version_id));
    PELMIRAN_TRY_ASSIGN(auto stored, read_word_layers(db, version_id));
    PELMIRAN_TRY_ASSIGN(auto texts, read_page_texts(db, version_id));
    TextLayers layers;
    for (const PageSource& p : sources) {
        if (!p.recognised()) continue;
        if (auto it = stored.find(p.page); it != stored.end()) {
            layers[p.page] = std::move(it->second);
        } else if (auto text = texts.find(p.page); text != texts.end()) {
            layers[p.page] = evenly_laid_layer(p.page, text->second);
        }
    }
    if (layers.empty()) return Err(std::string(kNoRecognisedPagesText));
    PELMIRAN_TRY_ASSIGN(auto hash,
                        hash_open_file(pages.file.get(), "Unable to read custody file: "));
    if (hash != source.source_hash)
        return Err(std::string("Custody hash verification failed during export"));
    return SearchableSource{std::move(pages), std::move(layers)};
}

}  // namespace pelmiran::document_foundation
