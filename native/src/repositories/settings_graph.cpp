// The workspace settings the user edits (the advocate's profile, the tax and invoice settings,
// each client's tax details and each invoice's document record), and the nodes and edges a lawyer
// draws by hand into a matter's case graph. Nothing here updates or removes a node or an edge, so
// no command of the module can miss a row: an existing id or a missing matter fails on the schema.
#include <cmath>
#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"
#include "repositories/page_settings.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kSettingValueBytes = 10000;
constexpr std::size_t kNodeTextBytes = 100000;
constexpr std::size_t kEdgeLabelBytes = 10000;

HandlerResult apply(Database& db, const SettingSet& s) {
    // The key list is the only gate, and it is passed before the value is looked at: the
    // workspace identity shares this table and must never be written from a payload.
    bool allowed = false;
    for (std::string_view key : kPageSettingKeys) allowed = allowed || s.key == key;
    for (std::string_view prefix : kRecordSettingPrefixes) {
        const std::string_view key(s.key);
        if (!allowed && key.substr(0, prefix.size()) == prefix &&
            validate_identifier(key.substr(prefix.size()), "key").ok())
            allowed = true;
    }
    if (!allowed) return validation_error("setting key is not allowed");
    PELMIRAN_TRY(validate_text_length(s.value, "value", kSettingValueBytes));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO app_settings(key,value) VALUES (?1,?2) "
                           "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                           s.key, s.value));
    return CommandOutcome{"setting.set", Json{{"key", s.key}}};
}

HandlerResult apply(Database& db, const ManualGraphAddNode& n) {
    PELMIRAN_TRY(validate_required_text(n.id, "id"));
    PELMIRAN_TRY(validate_required_text(n.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(n.node_type, "nodeType"));
    PELMIRAN_TRY(validate_required_text(n.label, "label"));
    PELMIRAN_TRY(validate_text_length(n.summary, "summary", kNodeTextBytes));
    PELMIRAN_TRY(validate_text_length(n.details, "details", kNodeTextBytes));
    if (!std::isfinite(n.x) || !std::isfinite(n.y))
        return validation_error("node position is invalid");
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO manual_graph_nodes (id, matter_id, node_type, label, "
                           "summary, details, x, y) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           n.id, n.matter_id, n.node_type, n.label, n.summary, n.details, n.x,
                           n.y));
    return CommandOutcome{"manualGraph.nodeAdded", Json{{"id", n.id}}};
}

HandlerResult apply(Database& db, const ManualGraphAddEdge& e) {
    PELMIRAN_TRY(validate_required_text(e.id, "id"));
    PELMIRAN_TRY(validate_required_text(e.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(e.source_node_id, "sourceNodeId"));
    PELMIRAN_TRY(validate_required_text(e.target_node_id, "targetNodeId"));
    PELMIRAN_TRY(validate_required_text(e.relationship_type, "relationshipType"));
    if (e.source_node_id == e.target_node_id)
        return validation_error("graph edge cannot reference itself");
    PELMIRAN_TRY(validate_text_length(e.label, "label", kEdgeLabelBytes));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO manual_graph_edges (id, matter_id, source_node_id, "
                           "target_node_id, relationship_type, label) VALUES (?1, ?2, ?3, ?4, "
                           "?5, ?6)",
                           e.id, e.matter_id, e.source_node_id, e.target_node_id,
                           e.relationship_type, e.label));
    return CommandOutcome{"manualGraph.edgeAdded", Json{{"id", e.id}}};
}

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(SettingsGraph);

HandlerResult execute_settings_graph_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::SettingsGraph>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
