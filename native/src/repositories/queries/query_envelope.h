#pragma once
// The query envelope of execute_repository_query and the 26 read-only query kinds.
//
// Each kind is one struct naming its wire name and its parameters in declaration order; the
// position of the struct in `RepositoryQuery` is the kind's index, which the executor's table
// and the unknown-kind refusal follow. Kinds without parameters ignore every other member;
// the others refuse members they do not declare. Parameters are camel case on the wire.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/json.h"
#include "repositories/wire/record.h"
#include "repositories/wire/wire_value.h"
#include "result.h"

namespace pelmiran::repositories {

#define PELMIRAN_QUERY_KIND(Name, wire_name, undeclared_members)                         \
    using Self = Name;                                                                   \
    static constexpr std::string_view kind_name = wire_name;                             \
    static constexpr std::string_view record_name = #Name;                               \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::undeclared_members; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence;             \
    static constexpr std::string_view tag = "type";                                      \
    static std::string refusal_description() {                                           \
        return "struct variant RepositoryQuery::" #Name;                                 \
    }

// A kind without parameters.
#define PELMIRAN_PLAIN_QUERY(Name, wire_name)                     \
    struct Name {                                                 \
        PELMIRAN_QUERY_KIND(Name, wire_name, Skip)                \
        static constexpr auto fields() { return std::tuple<>{}; } \
    };

// A kind whose one parameter is the matter identifier.
#define PELMIRAN_MATTER_QUERY(Name, wire_name)                                                     \
    struct Name {                                                                                  \
        PELMIRAN_QUERY_KIND(Name, wire_name, Refuse)                                               \
        std::string matter_id;                                                                     \
        static constexpr auto fields() { return std::tuple{field("matterId", &Self::matter_id)}; } \
    };

// A kind whose one parameter is the source identifier.
#define PELMIRAN_SOURCE_QUERY(Name, wire_name)                                                     \
    struct Name {                                                                                  \
        PELMIRAN_QUERY_KIND(Name, wire_name, Refuse)                                               \
        std::string source_id;                                                                     \
        static constexpr auto fields() { return std::tuple{field("sourceId", &Self::source_id)}; } \
    };

using wire::field;

PELMIRAN_PLAIN_QUERY(WorkspaceIdentity, "workspaceIdentity")
PELMIRAN_PLAIN_QUERY(MatterList, "matterList")
PELMIRAN_MATTER_QUERY(MatterGet, "matterGet")
PELMIRAN_MATTER_QUERY(DocumentList, "documentList")

// Without a matter it lists the sources of the workspace itself.
struct SourceList {
    PELMIRAN_QUERY_KIND(SourceList, "sourceList", Refuse)
    std::optional<std::string> matter_id;
    static constexpr auto fields() { return std::tuple{field("matterId", &Self::matter_id)}; }
};

PELMIRAN_SOURCE_QUERY(SourceGet, "sourceGet")
PELMIRAN_SOURCE_QUERY(SourceSnapshotList, "sourceSnapshotList")
PELMIRAN_MATTER_QUERY(IssueList, "issueList")
PELMIRAN_MATTER_QUERY(MatterClaimList, "matterClaimList")
PELMIRAN_MATTER_QUERY(LegalPropositionList, "legalPropositionList")
PELMIRAN_MATTER_QUERY(EvidenceList, "evidenceList")
PELMIRAN_MATTER_QUERY(ChronologyList, "chronologyList")
PELMIRAN_MATTER_QUERY(CitationList, "citationList")
PELMIRAN_MATTER_QUERY(DeadlineList, "deadlineList")
PELMIRAN_MATTER_QUERY(ResearchNoteList, "researchNoteList")
PELMIRAN_MATTER_QUERY(TaskList, "taskList")
PELMIRAN_PLAIN_QUERY(ClientList, "clientList")
PELMIRAN_MATTER_QUERY(BillingEntryList, "billingEntryList")
PELMIRAN_MATTER_QUERY(InvoiceList, "invoiceList")
PELMIRAN_PLAIN_QUERY(SettingList, "settingList")
PELMIRAN_MATTER_QUERY(ManualGraphList, "manualGraphList")
PELMIRAN_MATTER_QUERY(ArtefactList, "artefactList")

struct ArtefactGet {
    PELMIRAN_QUERY_KIND(ArtefactGet, "artefactGet", Refuse)
    std::string matter_id;
    std::string artefact_id;
    static constexpr auto fields() {
        return std::tuple{field("matterId", &Self::matter_id),
                          field("artefactId", &Self::artefact_id)};
    }
};

struct VersionReview {
    PELMIRAN_QUERY_KIND(VersionReview, "versionReview", Refuse)
    std::string matter_id;
    std::string artefact_version_id;
    static constexpr auto fields() {
        return std::tuple{field("matterId", &Self::matter_id),
                          field("artefactVersionId", &Self::artefact_version_id)};
    }
};

PELMIRAN_MATTER_QUERY(MatterBriefGet, "matterBriefGet")
PELMIRAN_MATTER_QUERY(PartyList, "partyList")

// The deadlines of every matter from one calendar day to another, both included
// ("YYYY-MM-DD").
struct DeadlineAgenda {
    PELMIRAN_QUERY_KIND(DeadlineAgenda, "deadlineAgenda", Refuse)
    std::string from_date;
    std::string to_date;
    static constexpr auto fields() {
        return std::tuple{field("fromDate", &Self::from_date), field("toDate", &Self::to_date)};
    }
};

#undef PELMIRAN_PLAIN_QUERY
#undef PELMIRAN_MATTER_QUERY
#undef PELMIRAN_SOURCE_QUERY
#undef PELMIRAN_QUERY_KIND

// The kinds in index order.
using RepositoryQuery =
    std::variant<WorkspaceIdentity, MatterList, MatterGet, DocumentList, SourceList, SourceGet,
                 SourceSnapshotList, IssueList, MatterClaimList, LegalPropositionList, EvidenceList,
                 ChronologyList, CitationList, DeadlineList, ResearchNoteList, TaskList, ClientList,
                 BillingEntryList, InvoiceList, SettingList, ManualGraphList, ArtefactList,
                 ArtefactGet, VersionReview, MatterBriefGet, DeadlineAgenda, PartyList>;

inline constexpr std::size_t kRepositoryQueryKinds = std::variant_size_v<RepositoryQuery>;
static_assert(kRepositoryQueryKinds == 27);

std::span<const std::string_view> repository_query_kind_names();
std::string_view repository_query_kind_name(const RepositoryQuery& query);

// Reads the `query` member: an object whose "type" names the kind, or the positional array
// form (the kind name, then the parameters in declaration order).
Status read_value(wire::WireValue& value, RepositoryQuery& out);

// Members `version` and `query`; others are skipped.
struct QueryEnvelope {
    using Self = QueryEnvelope;
    static constexpr std::string_view record_name = "QueryEnvelope";
    static constexpr auto undeclared = wire::Undeclared::Skip;
    static constexpr auto overlong = wire::Overlong::FewerInArray;
    std::uint32_t version = 0;
    RepositoryQuery query;
    static constexpr auto fields() {
        return std::tuple{field("version", &Self::version), field("query", &Self::query)};
    }
};

// Decodes the `envelope` argument; the refusal is the reader's text, to be wrapped by the
// command layer. The version is not checked here.
Result<QueryEnvelope> decode_query_envelope(std::string_view text);
Result<QueryEnvelope> decode_parsed_query_envelope(const Json& value);
Result<QueryEnvelope> decode_query_envelope(wire::WireValue&& value);

}  // namespace pelmiran::repositories
