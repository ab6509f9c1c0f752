#include "db/schema_probes.h"

#include <array>
#include <set>
#include <string>

#include <fmt/format.h>

namespace pelmiran {

Result<bool> table_exists(Database& db, std::string_view name) {
    auto st = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1)");
    if (!st.ok()) return Err(fmt::format("Unable to inspect schema for {}: {}", name, st.error()));
    if (auto b = st->bind_text(1, name); !b.ok())
        return Err(fmt::format("Unable to inspect schema for {}: {}", name, b.error()));
    auto row = st->step();
    if (!row.ok())
        return Err(fmt::format("Unable to inspect schema for {}: {}", name, row.error()));
    return row.value() && st->column_int64(0) != 0;
}

Status converge_run_outbox_columns(Database& db) {
    static constexpr std::array<std::string_view, 7> kColumns = {
        "egress_decision_reference", "egress_decision_hash",
        "authorised_payload_hash",   "result_run_id",
        "acknowledgement_reference", "acknowledgement_hash",
        "negotiation_receipt_json"};
    std::set<std::string> present;
    {
        auto st = db.prepare("PRAGMA table_info(run_outbox)");
        if (!st.ok()) return Err(fmt::format("Unable to inspect v16 run outbox: {}", st.error()));
        for (;;) {
            auto row = st->step();
            if (!row.ok())
                return Err(fmt::format("Unable to inspect v16 run outbox: {}", row.error()));
            if (!row.value()) break;
            present.insert(st->column_text(1));
        }
    }
    for (auto column : kColumns) {
        if (present.count(std::string(column))) continue;
        // Column names come from the fixed list above, never from outside input.
        auto r = db.exec(fmt::format("ALTER TABLE run_outbox ADD COLUMN {} {};", column, "TEXT"));
        if (!r.ok())
            return Err(
                fmt::format("Unable to converge v16 run outbox column {}: {}", column, r.error()));
    }
    return Ok();
}

Status converge_workspace_uuid_setting(Database& db, std::string_view uuid) {
    std::optional<std::string> current;
    {
        auto st = db.prepare("SELECT value FROM app_settings WHERE key = ?1");
        if (!st.ok()) return Err(fmt::format("Unable to read workspace UUID: {}", st.error()));
        (void)st->bind_text(1, kWorkspaceUuidSettingKey);
        auto row = st->step();
        if (!row.ok()) return Err(fmt::format("Unable to read workspace UUID: {}", row.error()));
        if (row.value()) current = st->column_text(0);
    }
    if (!current) {
        auto st = db.prepare("INSERT INTO app_settings(key, value) VALUES (?1, ?2)");
        if (!st.ok()) return Err(fmt::format("Unable to establish workspace UUID: {}", st.error()));
        (void)st->bind_text(1, kWorkspaceUuidSettingKey);
        (void)st->bind_text(2, uuid);
        if (auto r = st->run(); !r.ok())
            return Err(fmt::format("Unable to establish workspace UUID: {}", r.error()));
        return Ok();
    }
    if (*current == uuid) return Ok();
    auto st = db.prepare("UPDATE app_settings SET value = ?2 WHERE key = ?1");
    if (!st.ok()) return Err(fmt::format("Unable to converge workspace UUID: {}", st.error()));
    (void)st->bind_text(1, kWorkspaceUuidSettingKey);
    (void)st->bind_text(2, uuid);
    if (auto r = st->run(); !r.ok())
        return Err(fmt::format("Unable to converge workspace UUID: {}", r.error()));
    return Ok();
}

}  // namespace pelmiran
