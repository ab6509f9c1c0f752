#pragma once
// The `input` records of the document commands and their one reader. A record is read from the
// call's JSON tree (object members in byte order of their keys, the last of a repeated key),
// by the repository pipeline's reader rules and texts: required keys, exact types, optional
// members that may be null, and keys the record does not know ignored. A refusal is the
// command framework's plain-text argument error, given before any work starts. Later
// document commands add their records here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "command_interface.h"
#include "json/json.h"
#include "repositories/wire/record.h"
#include "result.h"

namespace pelmiran::document_foundation {

#define PELMIRAN_DOCUMENT_INPUT(Name)                                      \
    using Self = Name;                                                     \
    static constexpr std::string_view record_name = #Name;                 \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Skip; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence;

// `import_document`: one file into a matter, as a new document or as a new version of
// `documentId`. `expectedRevision` is any signed 64-bit integer (a negative one is read and
// then conflicts, since revisions never are).
struct ImportInput {
    PELMIRAN_DOCUMENT_INPUT(ImportInput)
    std::string workspace_path;
    std::string matter_id;
    std::string source_path;
    std::int64_t expected_revision = 0;
    std::optional<std::string> document_id;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("matterId", &Self::matter_id),
                          wire::field("sourcePath", &Self::source_path),
                          wire::field("expectedRevision", &Self::expected_revision),
                          wire::field("documentId", &Self::document_id)};
    }
};

// `get_document_job`, `cancel_document_job`: one job of the workspace.
struct JobInput {
    PELMIRAN_DOCUMENT_INPUT(JobInput)
    std::string workspace_path;
    std::string job_id;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("jobId", &Self::job_id)};
    }
};

// `list_document_versions`: every version of one document.
struct DocumentQueryInput {
    PELMIRAN_DOCUMENT_INPUT(DocumentQueryInput)
    std::string workspace_path;
    std::string document_id;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("documentId", &Self::document_id)};
    }
};

// `get_document_preview` (and the export, which uses `destinationPath`; the preview ignores it).
struct VersionPathInput {
    PELMIRAN_DOCUMENT_INPUT(VersionPathInput)
    std::string workspace_path;
    std::string document_version_id;
    std::optional<std::string> destination_path;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("documentVersionId", &Self::document_version_id),
                          wire::field("destinationPath", &Self::destination_path)};
    }
};

// `search_document_spans`: `exact` absent or null is false, `limit` absent or null is 25.
struct SearchInput {
    PELMIRAN_DOCUMENT_INPUT(SearchInput)
    std::string workspace_path;
    std::string matter_id;
    std::string query;
    std::optional<bool> exact;
    std::optional<std::uint64_t> limit;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("matterId", &Self::matter_id),
                          wire::field("query", &Self::query), wire::field("exact", &Self::exact),
                          wire::field("limit", &Self::limit)};
    }
};

// `list_matter_intelligence_spans`: the one document input that refuses keys it does not
// know, so a misspelt filter never silently widens what goes into AI context.
struct MatterSpanQueryInput {
    using Self = MatterSpanQueryInput;
    static constexpr std::string_view record_name = "MatterSpanQueryInput";
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Refuse;
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence;
    std::string workspace_path;
    std::string matter_id;
    std::vector<std::string> document_version_ids;
    std::vector<std::int64_t> pages;
    static constexpr auto fields() {
        return std::tuple{
            wire::field("workspacePath", &Self::workspace_path),
            wire::field("matterId", &Self::matter_id),
            wire::field_with_default("documentVersionIds", &Self::document_version_ids),
            wire::field_with_default("pages", &Self::pages)};
    }
};

// `list_document_reviews`: the reviews of one matter.
struct ReviewQueryInput {
    PELMIRAN_DOCUMENT_INPUT(ReviewQueryInput)
    std::string workspace_path;
    std::string matter_id;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("matterId", &Self::matter_id)};
    }
};

// `resolve_document_review`: the decision on one open review, at the matter revision the
// caller last saw. `status` is checked by the command, not here, so its own text answers.
struct ReviewDecisionInput {
    PELMIRAN_DOCUMENT_INPUT(ReviewDecisionInput)
    std::string workspace_path;
    std::string matter_id;
    std::string document_version_id;
    std::string status;
    std::int64_t expected_revision = 0;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("matterId", &Self::matter_id),
                          wire::field("documentVersionId", &Self::document_version_id),
                          wire::field("status", &Self::status),
                          wire::field("expectedRevision", &Self::expected_revision)};
    }
};

// `tombstone_document_version`: the version taken out of use, at the matter revision the
// caller last saw.
struct DeleteInput {
    PELMIRAN_DOCUMENT_INPUT(DeleteInput)
    std::string workspace_path;
    std::string document_version_id;
    std::int64_t expected_revision = 0;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("documentVersionId", &Self::document_version_id),
                          wire::field("expectedRevision", &Self::expected_revision)};
    }
};

// A path member of an input ("...Path") holding a NUL byte: the system would cut the path
// there, so it is refused as the framework refuses such top-level arguments.
Status refuse_nul_in_path_members(const Json& value);

// Reads the command's `input` argument into its record, then holds its id members to the
// identifier rule; the failure is "invalid args `input` for command `<command>`: <reader text>"
// (or "<key> is invalid"), or "Path contains null bytes".
template <class R>
Result<R> read_document_input(std::string_view command, const Json& value) {
    PELMIRAN_TRY(refuse_nul_in_path_members(value));
    auto record = wire::read_json_value<R>(value);
    if (!record.ok()) return Err(invalid_args_text(command, "input", record.error()));
    if (Status ids = check_identifier_members(record.value()); !ids.ok())
        return Err(invalid_args_text(command, "input", ids.error()));
    return std::move(record).value();
}

}  // namespace pelmiran::document_foundation
