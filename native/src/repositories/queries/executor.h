#pragma once
// The read path of matter data: one query kind answered from the workspace database as the
// compact JSON text of its result object ({items, revision}, {data, revision}, ...).
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "db/workspace_connection.h"
#include "repositories/errors.h"
#include "repositories/queries/columns.h"
#include "repositories/queries/query_envelope.h"

namespace pelmiran::repositories {

// Takes the connection's lock for the whole query, waiting behind any command or query in
// progress, and runs every read of the query in one read transaction, so the revision and
// the rows come from the same snapshot even when another connection commits meanwhile.
// Nothing is written. Answers PERSISTENCE_ERROR for any database failure (a row its record
// cannot read included) and NOT_FOUND for a missing matter or source; a kind this version
// does not serve is a VALIDATION_ERROR naming it. A connection that is broken is refused
// without being used; one this query leaves broken is marked so.
RepositoryResult<std::string> run_repository_query(WorkspaceConnection& connection,
                                                   const RepositoryQuery& query);

namespace queries {

// How a kind finds the revision it answers with, and when.
enum class RevisionRule : std::uint8_t {
    Workspace,          // the workspace UUID, then the workspace scope, before the rows
    Matter,             // the matter scope of `matterId`, before the rows
    MatterOrWorkspace,  // the matter scope when `matterId` is given, else the workspace's
    SourceOfRow,        // after the row: the scope of the source's matter, or the workspace
    SourceLookup,       // the source's matter looked up first, then as SourceOfRow
    MatterRow,          // the revision the matter row itself selects (the UUID read first)
};

enum class Shape : std::uint8_t {
    Identity,  // {data: {id}, revision}
    List,      // {items, revision}
    Single,    // {data, revision}; no row is NOT_FOUND
    Brief,     // {data, revision}; no row is the default brief
    Graph,     // {edges, nodes, revision}: the nodes' statement, then the edges'
    Artefact,  // {data, reviews, revision, versions}; no artefact row is NOT_FOUND
    Checked,   // {items, revision} once the check statement answers true, else NOT_FOUND
    Agenda,    // {items, revision} of a range of calendar days, by date then matter name
    Sorted,    // {items, revision} in the order of the plan's sort keys, sorted here
};

// A member a Sorted kind orders its rows by: one read as Text, compared byte by byte (as
// SQLite's BINARY collation compares).
struct SortKey {
    std::string_view member;
    bool descending = false;
};

// A further statement of a kind that runs more than one.
struct PlanPart {
    const RecordSpec& (*record)() = nullptr;
    std::string_view tail;
};

// One row per kind, in kind order; it alone drives the executor.
struct KindPlan {
    std::string_view kind;
    bool served = false;
    RevisionRule revision = RevisionRule::Workspace;
    Shape shape = Shape::List;
    const RecordSpec& (*record)() = nullptr;
    std::string_view tail;           // what follows "SELECT <select list> "
    std::string_view unscoped_tail;  // sourceList without a matter, nothing bound
    std::string_view not_found;      // the entity of a Single without a row
    std::array<PlanPart, 2> more{};  // Graph: the edges; Artefact: the versions, the reviews
    std::string_view check;          // Checked: a statement answering one boolean
    std::array<SortKey, 2> order{};  // Sorted: the first key, then the second for ties
};

std::span<const KindPlan> kind_plans();
// The statement text of a kind (its unscoped form on request); empty for a kind without one.
const std::string& kind_statement(std::size_t kind, bool unscoped = false);
// The text of a kind's further statement `part` (0 or 1, as in KindPlan::more).
const std::string& kind_further_statement(std::size_t kind, std::size_t part);

// The matter-scope revision of the identifier, or without one the workspace UUID and then the
// workspace-scope revision.
RepositoryResult<std::int64_t> read_source_revision(Database& db,
                                                    const std::optional<std::string>& matter_id);

}  // namespace queries
}  // namespace pelmiran::repositories
