/*
 * Stores conversations, recent searches and audit entries as rows of the workspace database and
 * gives them back as JSON. Writers check their input first, then lock the connection and do all
 * their statements in one immediate transaction; readers lock it and step through a query. Calls
 * tied to a matter also confirm that the matter exists before they touch its conversations. The
 * lock lives in a local variable, so it is held until the call returns.
 */
#include "native_services/workspace_memory.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/transaction.h"
#include "native_services/service_connection.h"

namespace pelmiran {
namespace {

struct TurnRecord {
    std::string id, role, content;
};

// A conversation after checking, ready to be bound to the statements. state holds the serialised
// JSON object, not a parsed value.
struct ConversationRecord {
    std::string id, title, updated_at, state;
    std::vector<TurnRecord> turns;
};

// Wraps a fragment into the full sentence and adds the full stop, so callers pass only words such
// as "title is empty".
Error invalid(std::string_view what) {
    return Err(fmt::format("The conversation could not be kept: {}.", what));
}

// A text member of `object`, within `max_bytes`.
Result<std::string> text_member(const Json& object, const char* name, std::size_t max_bytes,
                                bool may_be_empty) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return invalid(fmt::format("{} is missing", name));
    const auto& text = it->get_ref<const std::string&>();
    if (!may_be_empty && text.empty()) return invalid(fmt::format("{} is empty", name));
    // Sizes are counted in bytes, not characters, and a text of exactly max_bytes is accepted.
    if (text.size() > max_bytes) return Err(std::string(kConversationTooLargeText));
    return text;
}

// Reads and checks the whole record before anything is opened or written.
Result<ConversationRecord> read_conversation(const Json& value) {
    if (!value.is_object()) return invalid("it is not a record");
    ConversationRecord record;
    PELMIRAN_TRY_ASSIGN(record.id, text_member(value, "id", kMaxMemoryIdBytes, false));
    PELMIRAN_TRY_ASSIGN(record.title,
                        text_member(value, "title", kMaxConversationTitleBytes, true));
    PELMIRAN_TRY_ASSIGN(record.updated_at, text_member(value, "updated_at", 64, true));
    auto state = value.find("state");
    if (state == value.end() || !state->is_object()) return invalid("its state is missing");
    // The limit applies to the serialised text because that is what is written to the state_json
    // column.
    record.state = json_text(*state);
    if (record.state.size() > kMaxConversationStateBytes)
        return Err(std::string(kConversationTooLargeText));
    auto turns = value.find("turns");
    if (turns == value.end() || !turns->is_array()) return invalid("its turns are missing");
    if (turns->size() > kMaxConversationTurns) return Err(std::string(kConversationTooLargeText));
    // Running size of title, state, turn ids and turn contents, held against the limit for the
    // whole conversation. A title of 1,000 bytes with a state of 2,097,152 leaves 6,290,456 of the
    // 8,388,608 bytes for the turns, so six turns of 1,000,000 bytes fit and a seventh is refused,
    // although each is within its own limit.
    std::size_t total = record.title.size() + record.state.size();
    for (const Json& turn : *turns) {
        if (!turn.is_object()) return invalid("a turn is not a record");
        TurnRecord t;
        PELMIRAN_TRY_ASSIGN(t.id, text_member(turn, "id", kMaxMemoryIdBytes * 2, false));
        PELMIRAN_TRY_ASSIGN(t.role, text_member(turn, "role", 16, false));
        // The only two roles accepted; a new one has to be added here before a conversation that
        // uses it can be saved.
        if (t.role != "user" && t.role != "copilot") return invalid("a turn has an unknown role");
        PELMIRAN_TRY_ASSIGN(t.content, text_member(turn, "content", kMaxTurnContentBytes, true));
        total += t.id.size() + t.content.size();
        // Checked inside the loop, so an oversized conversation is refused before its remaining
        // turns are copied.
        if (total > kMaxConversationBytes) return Err(std::string(kConversationTooLargeText));
        record.turns.push_back(std::move(t));
    }
    return record;
}

// Passed to in_transaction to word its errors. The step that failed is ignored, so each one reads
// the same apart from the underlying message.
Error write_failed(TransactionStep, const Error& e) {
    return Err("The workspace could not keep the change: " + e.message);
}

// Tells a failed query, whose error is passed on, from a query that found no row, which becomes
// the matter-not-found refusal.
Status require_matter(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto found, query_one<std::int64_t>(db, "SELECT 1 FROM matters WHERE id=?1", matter_id));
    if (!found) return Err(std::string(kMatterNotFoundText));
    return {};
}

// The matter the conversation is kept under, if it is kept.
Result<std::optional<std::string>> owner_of(Database& db, std::string_view conversation_id) {
    // An empty optional means that no conversation is kept under this id, which callers treat as
    // permission to go on, not as an error.
    return query_one<std::string>(db, "SELECT matter_id FROM copilot_conversations WHERE id=?1",
                                  conversation_id);
}

// Adds context to a parse error, so that damaged stored text is not mistaken for bad input from
// the caller.
Result<Json> parse_stored(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed.ok()) return Err("A kept record could not be read: " + parsed.error());
    return parsed;
}

}  // namespace

Result<Json> list_copilot_conversations(NativeState& state, ProtectedKeyStore& keys,
                                        std::string_view window_label,
                                        std::string_view workspace_path,
                                        std::string_view matter_id) {
    // An id that is empty or over the limit gets the same answer as an unknown matter, without
    // opening the workspace.
    if (matter_id.empty() || matter_id.size() > kMaxMemoryIdBytes)
        return Err(std::string(kMatterNotFoundText));
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    Database& db = locked.db();
    PELMIRAN_TRY(require_matter(db, matter_id));
    Json list = Json::array();
    {
        // First pass: the conversations alone, each with an empty turns array to be filled below.
        // The enclosing block ends this statement before the one for the turns is prepared.
        PELMIRAN_TRY_ASSIGN(auto st, db.prepare("SELECT id,title,updated_at,state_json FROM "
                                                "copilot_conversations WHERE matter_id=?1 "
                                                "ORDER BY save_order DESC"));
        PELMIRAN_TRY(st.bind_text(1, matter_id));
        while (true) {
            PELMIRAN_TRY_ASSIGN(auto row, st.step());
            if (!row) break;
            Json c = Json::object();
            c["id"] = st.column_text(0);
            c["title"] = st.column_text(1);
            c["updated_at"] = st.column_text(2);
            // One state that cannot be parsed fails the whole listing; the conversation is not
            // skipped.
            PELMIRAN_TRY_ASSIGN(c["state"], parse_stored(st.column_text(3)));
            c["turns"] = Json::array();
            list.push_back(std::move(c));
        }
    }
    // Second pass: one prepared statement serves every conversation in the list, and ordering by
    // position restores the order in which the turns were saved.
    PELMIRAN_TRY_ASSIGN(auto turns, db.prepare("SELECT turn_id,role,content FROM copilot_turns "
                                               "WHERE conversation_id=?1 ORDER BY position"));
    for (Json& c : list) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before the bind.
        turns.reset();
        PELMIRAN_TRY(turns.bind_text(1, c["id"].get_ref<const std::string&>()));
        while (true) {
            PELMIRAN_TRY_ASSIGN(auto row, turns.step());
            if (!row) break;
            c["turns"].push_back(Json{{"id", turns.column_text(0)},
                                      {"role", turns.column_text(1)},
                                      {"content", turns.column_text(2)}});
        }
    }
    return list;
}

Result<Json> save_copilot_conversation(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path, std::string_view matter_id,
                                       const Json& conversation) {
    if (matter_id.empty() || matter_id.size() > kMaxMemoryIdBytes)
        return Err(std::string(kMatterNotFoundText));
    // The record is checked and copied before the connection is locked, so a refused conversation
    // never opens the workspace.
    PELMIRAN_TRY_ASSIGN(auto record, read_conversation(conversation));
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    // Immediate mode takes SQLite's write lock at the start, so no other connection can write
    // between the ownership check and the statements that rely on it.
    return in_transaction(
        *locked.handle, TransactionMode::Immediate, write_failed,
        [&](Database& db) -> Result<Json> {
            PELMIRAN_TRY(require_matter(db, matter_id));
            PELMIRAN_TRY_ASSIGN(auto owner, owner_of(db, record.id));
            // Needed because the upsert below matches on id alone: without this check, saving
            // under a known id would overwrite the conversation of another matter.
            if (owner && *owner != matter_id)
                return Err(std::string(kConversationOfAnotherMatterText));
            // Old turns go first because positions start again at 1. If five turns were kept and
            // three are saved now, the old fourth and fifth would otherwise remain.
            PELMIRAN_TRY(
                execute(db, "DELETE FROM copilot_turns WHERE conversation_id=?1", record.id));
            // save_order becomes one more than the highest in the table, across all matters: if
            // that is 7, this save gets 8, whether it inserts or updates, and so moves to the
            // front of its matter's list. The update leaves matter_id out because the check above
            // has shown it to be the same. It sets saved_at itself, while an insert leaves that to
            // the column's default.
            PELMIRAN_TRY(execute(
                db,
                "INSERT INTO copilot_conversations(id,matter_id,title,state_json,updated_at,"
                "save_order) VALUES(?1,?2,?3,?4,?5,(SELECT coalesce(max(save_order),0)+1 FROM "
                "copilot_conversations)) ON CONFLICT(id) DO UPDATE SET title=excluded.title,"
                "state_json=excluded.state_json,updated_at=excluded.updated_at,"
                "save_order=excluded.save_order,saved_at=datetime('now','utc')",
                record.id, matter_id, record.title, record.state, record.updated_at));
            std::int64_t position = 0;
            for (const TurnRecord& t : record.turns)
                PELMIRAN_TRY(execute(db,
                                     "INSERT INTO copilot_turns(conversation_id,position,turn_id,"
                                     "role,content) VALUES(?1,?2,?3,?4,?5)",
                                     record.id, ++position, t.id, t.role, t.content));
            // Trims by save order, not by the updated_at text the caller supplied. The
            // conversation just written has the highest save_order, so it always survives; saving
            // a 25th drops the one saved longest ago.
            PELMIRAN_TRY(execute(
                db,
                "DELETE FROM copilot_conversations WHERE matter_id=?1 AND id NOT IN (SELECT id "
                "FROM copilot_conversations WHERE matter_id=?1 ORDER BY save_order DESC LIMIT ?2)",
                matter_id, static_cast<std::int64_t>(kMaxConversationsPerMatter)));
            // Read back from the row because the database sets the time, not this code.
            PELMIRAN_TRY_ASSIGN(
                auto saved_at,
                query_one<std::string>(db, "SELECT saved_at FROM copilot_conversations WHERE id=?1",
                                       record.id));
            Json answer = Json::object();
            answer["saved_at"] = saved_at.value_or("");
            return answer;
        });
}

Result<Json> delete_copilot_conversations(NativeState& state, ProtectedKeyStore& keys,
                                          std::string_view window_label,
                                          std::string_view workspace_path,
                                          std::string_view matter_id,
                                          const std::string* conversation_id) {
    if (matter_id.empty() || matter_id.size() > kMaxMemoryIdBytes)
        return Err(std::string(kMatterNotFoundText));
    // Opened with the default form of lock error, as in the other calls here, so a broken
    // connection is reported but stays in the cache.
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    return in_transaction(
        *locked.handle, TransactionMode::Immediate, write_failed,
        [&](Database& db) -> Result<Json> {
            PELMIRAN_TRY(require_matter(db, matter_id));
            // A null pointer selects every conversation of the matter, while an empty string is
            // still looked up as an id. Callers must not pass null for an id that is merely
            // missing.
            if (conversation_id) {
                PELMIRAN_TRY_ASSIGN(auto owner, owner_of(db, *conversation_id));
                // An unknown id has no owner and passes; the delete then matches no row and the
                // call still succeeds, so repeating a deletion does no harm.
                if (owner && *owner != matter_id)
                    return Err(std::string(kConversationOfAnotherMatterText));
                PELMIRAN_TRY(
                    execute(db, "DELETE FROM copilot_conversations WHERE id=?1", *conversation_id));
            } else {
                PELMIRAN_TRY(
                    execute(db, "DELETE FROM copilot_conversations WHERE matter_id=?1", matter_id));
            }
            return Json(nullptr);
        });
}

Result<Json> list_recent_searches(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path) {
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    // Positions are numbered from 1 in the order the list was saved, so sorting by them gives back
    // the caller's order.
    PELMIRAN_TRY_ASSIGN(
        auto st, locked.db().prepare("SELECT query FROM ui_recent_searches ORDER BY position"));
    Json list = Json::array();
    while (true) {
        PELMIRAN_TRY_ASSIGN(auto row, st.step());
        if (!row) break;
        list.push_back(st.column_text(0));
    }
    return list;
}

Result<Json> save_recent_searches(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path,
                                  const Json& searches) {
    if (!searches.is_array() || searches.size() > kMaxRecentSearches)
        return Err(fmt::format("The recent searches could not be kept: at most {} are kept.",
                               kMaxRecentSearches));
    // Each element is checked before the table is emptied. Empty texts and duplicates are accepted
    // as they are.
    for (const Json& s : searches)
        if (!s.is_string() || s.get_ref<const std::string&>().size() > kMaxRecentSearchBytes)
            return Err(fmt::format(
                "The recent searches could not be kept: each is a text of at most {} bytes.",
                kMaxRecentSearchBytes));
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    return in_transaction(
        *locked.handle, TransactionMode::Immediate, write_failed,
        [&](Database& db) -> Result<Json> {
            // The list is replaced, not merged, so callers must send all the searches they want to
            // keep; an empty array clears the table.
            PELMIRAN_TRY(execute(db, "DELETE FROM ui_recent_searches"));
            std::int64_t position = 0;
            for (const Json& s : searches)
                PELMIRAN_TRY(execute(db,
                                     "INSERT INTO ui_recent_searches(position,query) VALUES(?1,?2)",
                                     ++position, s.get_ref<const std::string&>()));
            return Json(nullptr);
        });
}

Result<Json> list_audit_entries(NativeState& state, ProtectedKeyStore& keys,
                                std::string_view window_label, std::string_view workspace_path) {
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    // Ordering by id matches the trimming in append_audit_entries, where the highest ids count as
    // the newest.
    PELMIRAN_TRY_ASSIGN(auto st,
                        locked.db().prepare("SELECT entry_json FROM ui_audit_entries ORDER BY id"));
    Json list = Json::array();
    while (true) {
        PELMIRAN_TRY_ASSIGN(auto row, st.step());
        if (!row) break;
        // As with conversations, a single unreadable entry makes the call fail instead of leaving
        // a gap in the trail.
        PELMIRAN_TRY_ASSIGN(auto entry, parse_stored(st.column_text(0)));
        list.push_back(std::move(entry));
    }
    return list;
}

Result<Json> append_audit_entries(NativeState& state, ProtectedKeyStore& keys,
                                  std::string_view window_label, std::string_view workspace_path,
                                  const Json& entries) {
    if (!entries.is_array() || entries.size() > kMaxAuditEntries)
        return Err(fmt::format("The audit entries could not be kept: at most {} at a time.",
                               kMaxAuditEntries));
    // Serialised once, ahead of the lock: the size is checked on the exact text that is inserted,
    // and one bad entry refuses the whole batch before anything is written.
    std::vector<std::string> texts;
    for (const Json& e : entries) {
        if (!e.is_object()) return Err("The audit entries could not be kept: each is a record.");
        texts.push_back(json_text(e));
        if (texts.back().size() > kMaxAuditEntryBytes)
            return Err(fmt::format("The audit entries could not be kept: each is at most {} bytes.",
                                   kMaxAuditEntryBytes));
    }
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    return in_transaction(
        *locked.handle, TransactionMode::Immediate, write_failed,
        [&](Database& db) -> Result<Json> {
            // Inserted in array order, so callers must put the oldest entry first for the listing
            // to come out right.
            for (const std::string& text : texts)
                PELMIRAN_TRY(
                    execute(db, "INSERT INTO ui_audit_entries(entry_json) VALUES(?1)", text));
            // Runs after the inserts so that the new entries count towards the limit. With 100
            // kept and 3 appended there are 103 rows, and the three with the lowest ids are
            // removed. A batch may hold no more than the same limit, so none of its own entries is
            // trimmed at once.
            PELMIRAN_TRY(execute(db,
                                 "DELETE FROM ui_audit_entries WHERE id NOT IN (SELECT id FROM "
                                 "ui_audit_entries ORDER BY id DESC LIMIT ?1)",
                                 static_cast<std::int64_t>(kMaxAuditEntries)));
            return Json(nullptr);
        });
}

}  // namespace pelmiran
