// Routes the artefact module's kinds: the ensure, bundle and version-save commands to the
// version handler, controlled drafting to its own handler, and the two review commands to the
// review handler.
#include "repositories/artefact_repository.h"

#include <type_traits>

#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

using Route = HandlerResult (*)(Database&, const RepositoryCommand&);

// The parameter only selects the overload; its value is not read. Each overload returns a handler
// instead of calling it, so the choice for a kind is made at compile time.
constexpr Route route(const ArtefactEnsureDefaultLegalDraft&) {
    return execute_artefact_version_command;
}
constexpr Route route(const ArtefactEnsureMatterIntelligence&) {
    return execute_artefact_version_command;
}
constexpr Route route(const MatterIntelligenceBundlePersist&) {
    return execute_artefact_version_command;
}
constexpr Route route(const ArtefactVersionSave&) {
    return execute_artefact_version_command;
}
constexpr Route route(const ControlledDraftingProposalPersist&) {
    return execute_controlled_drafting_command;
}
constexpr Route route(const ControlledDraftingExportAuthorize&) {
    return execute_controlled_drafting_command;
}
constexpr Route route(const ControlledDraftingApprove&) {
    return execute_controlled_drafting_command;
}
constexpr Route route(const ReviewSubmit&) {
    return execute_review_command;
}
constexpr Route route(const ReviewDecide&) {
    return execute_review_command;
}

// The requires-expression only asks whether route(k) compiles for the kind, so a forgotten
// overload stops the build instead of surfacing when a command arrives.
static_assert(handles_every_kind<HandlerModule::Artefact>([]<class K>(std::type_identity<K>) {
                  return requires(const K& k) {
                      route(k);
                  };
              }),
              "a kind whose PELMIRAN_KIND names module Artefact has no route");

}  // namespace

// The concrete kind serves only to pick the route. The handler then gets the whole command and
// visits it again to reach its own overload.
HandlerResult execute_artefact_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Artefact>(
        db, command, [&](Database& d, const auto& kind) { return route(kind)(d, command); });
}

// The matter is reached through the artefact that owns the version. A version of another matter
// therefore gets the same answer as one that does not exist.
RepositoryResult<void> require_version_of_matter(Database& db, std::string_view version_id,
                                                 std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto found,
        read_one<std::int64_t>(db,
                               "SELECT EXISTS(SELECT 1 FROM artefact_versions v JOIN artefacts a "
                               "ON a.id=v.artefact_id WHERE v.id=?1 AND a.matter_id=?2)",
                               version_id, matter_id));
    // SELECT EXISTS yields one row holding 0 or 1, so an absent value means that the read went
    // wrong, not that the version is missing.
    if (!found) return persistence_error();
    if (*found == 0) return not_found("artefactVersion");
    return {};
}

}  // namespace pelmiran::repositories
