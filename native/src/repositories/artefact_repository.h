#pragma once
// The artefact module: artefacts and their append-only versions, reviews and approvals, and
// matter-intelligence bundles. execute_artefact_command (handlers.h) receives every kind of the
// module and passes each to the handler that applies it.
#include <string_view>
#include <type_traits>
#include <variant>

#include "db/sqlite.h"
#include "repositories/handlers.h"

namespace pelmiran::repositories {

// The two ensure commands, matterIntelligenceBundlePersist and artefactVersionSave.
HandlerResult execute_artefact_version_command(Database& db, const RepositoryCommand& command);
// The proposal, approval and export-authorization commands of controlled drafting.
HandlerResult execute_controlled_drafting_command(Database& db, const RepositoryCommand& command);
// reviewSubmit and reviewDecide.
HandlerResult execute_review_command(Database& db, const RepositoryCommand& command);

// Whether the version exists and its artefact belongs to the matter; NOT_FOUND
// "artefactVersion" when not. Every database failure is the persistence error.
RepositoryResult<void> require_version_of_matter(Database& db, std::string_view version_id,
                                                 std::string_view matter_id);

// Applies the command with `apply` when `apply` accepts its kind, and refuses any other kind as
// unavailable. `apply` must be SFINAE-friendly (a trailing return type), so that the kinds of
// each handler are just the overloads it defines.
template <class Apply>
HandlerResult apply_own_kinds(Database& db, const RepositoryCommand& command, Apply&& apply) {
    return std::visit(
        [&](const auto& kind) -> HandlerResult {
            if constexpr (std::is_invocable_v<Apply&, Database&, decltype(kind)>)
                return apply(db, kind);
            else
                return unavailable_kind(command);
        },
        command);
}

}  // namespace pelmiran::repositories
