#include <array>
#include <string>

#include "repositories/handlers.h"

namespace pelmiran::repositories {
namespace {

// Payload kind index -> handler, in the kinds' index order.
constexpr auto kRoutes = [] {
    std::array<Handler, kRepositoryCommandKinds> routes{};
    auto span = [&](std::size_t first, std::size_t last, Handler h) {
        for (std::size_t i = first; i <= last; ++i) routes[i] = h;
    };
    span(0, 3, execute_matter_command);
    span(4, 5, execute_document_command);
    span(6, 17, execute_canonical_command);
    span(18, 26, execute_timeline_command);
    span(27, 32, execute_workflow_command);
    span(33, 42, execute_clients_billing_command);
    span(43, 45, execute_settings_graph_command);
    span(46, 54, execute_artefact_command);
    span(55, 55, execute_brief_command);
    return routes;
}();

static_assert(std::is_same_v<std::variant_alternative_t<0, RepositoryCommand>, MatterCreate>);
static_assert(std::is_same_v<std::variant_alternative_t<18, RepositoryCommand>, ChronologyAdd>);
static_assert(std::is_same_v<std::variant_alternative_t<26, RepositoryCommand>, DeadlineRemove>);
static_assert(std::is_same_v<std::variant_alternative_t<55, RepositoryCommand>, MatterBriefSave>);

}  // namespace

Handler handler_for(const RepositoryCommand& command) {
    return kRoutes[command.index()];
}

RepositoryError unavailable_kind(const RepositoryCommand& command) {
    return validation_error("repository command " +
                            std::string(repository_command_kind_name(command)) +
                            " is not available in this version");
}

}  // namespace pelmiran::repositories
