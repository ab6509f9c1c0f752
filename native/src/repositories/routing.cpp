/*
 * Chooses the handler function for a repository command. Each payload kind names its module, and a
 * table built at compile time turns the kind's variant index into that module's handler. At run
 * time a lookup is therefore one array access.
 */
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "repositories/handlers.h"

namespace pelmiran::repositories {
namespace {

// A new HandlerModule value needs a case here, or its kinds are routed to the null pointer after
// the switch.
constexpr Handler module_handler(HandlerModule module) {
    switch (module) {
        case HandlerModule::Matter:
            return execute_matter_command;
        case HandlerModule::LegacyImport:
            return execute_legacy_import_command;
        case HandlerModule::Document:
            return execute_document_command;
        case HandlerModule::Canonical:
            return execute_canonical_command;
        case HandlerModule::Timeline:
            return execute_timeline_command;
        case HandlerModule::Workflow:
            return execute_workflow_command;
        case HandlerModule::ClientsBilling:
            return execute_clients_billing_command;
        case HandlerModule::SettingsGraph:
            return execute_settings_graph_command;
        case HandlerModule::Artefact:
            return execute_artefact_command;
        case HandlerModule::Brief:
            return execute_brief_command;
    }
    return nullptr;
}

// Payload kind index -> handler, generated from each kind's own module.
constexpr auto kRoutes = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Handler, kRepositoryCommandKinds>{
        module_handler(std::variant_alternative_t<I, RepositoryCommand>::module)...};
}
(std::make_index_sequence<kRepositoryCommandKinds>{});

}  // namespace

// The index is not range-checked, so the variant must hold a value.
Handler handler_for(const RepositoryCommand& command) {
    return kRoutes[command.index()];
}

RepositoryError unavailable_kind(const RepositoryCommand& command) {
    return validation_error("repository command " +
                            std::string(repository_command_kind_name(command)) +
                            " is not available in this version");
}

}  // namespace pelmiran::repositories
