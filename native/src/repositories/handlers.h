#pragma once
// The domain handlers, one per HandlerModule. The dispatcher calls exactly one per accepted
// command, with the locked connection inside the command's open transaction and the whole payload;
// a handler answers an event type with data, or a RepositoryError. A handler never begins, commits
// or rolls back, and never touches the revision counter of its own command's scope.
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/errors.h"
#include "repositories/payloads.h"

namespace pelmiran::repositories {

using HandlerResult = RepositoryResult<CommandOutcome>;

HandlerResult execute_matter_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_legacy_import_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_document_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_canonical_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_timeline_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_workflow_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_clients_billing_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_settings_graph_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_artefact_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_brief_command(Database& db, const RepositoryCommand& command);

// The handler of a payload kind, from the module its PELMIRAN_KIND names.
using Handler = HandlerResult (*)(Database&, const RepositoryCommand&);
Handler handler_for(const RepositoryCommand& command);

// The refusal of a kind whose handler this build does not have.
RepositoryError unavailable_kind(const RepositoryCommand& command);

// True when `check(std::type_identity<K>{})` holds for every kind K whose PELMIRAN_KIND names
// module M.
template <HandlerModule M, class Check>
consteval bool handles_every_kind(Check check) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::variant_alternative_t<I, RepositoryCommand>::module != M ||
                 check(std::type_identity<std::variant_alternative_t<I, RepositoryCommand>>{})) &&
                ...);
    }
    (std::make_index_sequence<kRepositoryCommandKinds>{});
}

// The body of a built module's execute_..._command: calls `apply(db, kind)` for the kinds that
// name module M. The router never hands a module another module's kind; should it happen the
// kind is refused as unavailable rather than run.
template <HandlerModule M, class Apply>
HandlerResult dispatch_module(Database& db, const RepositoryCommand& command, Apply&& apply) {
    return std::visit(
        [&](const auto& kind) -> HandlerResult {
            if constexpr (std::decay_t<decltype(kind)>::module == M)
                return apply(db, kind);
            else
                return unavailable_kind(command);
        },
        command);
}

}  // namespace pelmiran::repositories

// Placed in a built module's source after its `apply(Database&, const Kind&)` overloads: fails
// the build, naming the module, when a kind that names the module has no `apply`.
#define PELMIRAN_MODULE_HANDLES_ITS_KINDS(Module)                                                 \
    static_assert(                                                                                \
        ::pelmiran::repositories::handles_every_kind<                                             \
            ::pelmiran::repositories::HandlerModule::Module>([]<class K>(std::type_identity<K>) { \
            return requires(::pelmiran::Database & db, const K& k) {                              \
                apply(db, k);                                                                     \
            };                                                                                    \
        }),                                                                                       \
        "a kind whose PELMIRAN_KIND names module " #Module " has no apply() in it")
