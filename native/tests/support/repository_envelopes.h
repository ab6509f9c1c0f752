#pragma once
// Repository command lines for the headless runner: the call, its envelope and the typical
// write (a chronology entry).
#include <cstdint>
#include <string>

#include "json/json.h"

namespace pelmiran::testing {

inline Json repository_call(const std::string& folder, const Json& envelope,
                            const std::string& window = "main") {
    return {{"command", "execute_repository_command"},
            {"args", {{"workspacePath", folder}, {"envelope", envelope}}},
            {"window", window}};
}

inline Json envelope(const std::string& id, const std::string& scope_type,
                     const std::string& scope_id, const std::string& entity_id,
                     std::int64_t expected, Json payload) {
    return {{"commandId", id},
            {"commandVersion", 1},
            {"actor", {{"actorType", "local-user"}}},
            {"scope", {{"scopeType", scope_type}, {"scopeId", scope_id}}},
            {"entity", {{"entityType", "record"}, {"entityId", entity_id}}},
            {"expectedRevision", expected},
            {"payload", std::move(payload)}};
}

inline Json chronology_add(const std::string& id, const std::string& entry, std::int64_t expected,
                           const std::string& matter = "m1") {
    return envelope(id, "matter", matter, entry, expected,
                    {{"type", "chronologyAdd"},
                     {"id", entry},
                     {"matter_id", matter},
                     {"date", "2024-03-01"},
                     {"event", "Charge sheet filed"},
                     {"source_reference", ""}});
}

}  // namespace pelmiran::testing
