/*
 * Keeps one recovery checkpoint of title and content per scope key in the draft_recovery table and
 * lets a caller save, load or remove it. Each operation first locks the workspace connection, then
 * runs its SQL on it. The row belongs to the matter that inserted it, so the lookups and the
 * delete match on scope key and matter together, and a matter can neither read nor drop another's
 * checkpoint.
 */
#include "native_services/draft_recovery.h"

#include <string>

#include "native_services/service_connection.h"

namespace pelmiran {

// The limits count bytes, not characters, and a size equal to the limit passes: a scope key of 250
// two-byte letters makes 500 bytes and is accepted, 251 make 502 and are refused.
Result<Json> save_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, const DraftRecoveryInput& in) {
    // Before anything else: an oversized checkpoint never opens (or creates) the database.
    if (in.scope_key.size() > kMaxDraftScopeKeyBytes || in.title.size() > kMaxDraftTitleBytes ||
        in.content.size() > kMaxDraftContentBytes)
        return Err("Draft recovery checkpoint exceeds the local storage limit");

    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, in.workspace_path));
    // This reference is borrowed from the locked handle, which has to outlive it and every
    // statement below.
    Database& db = locked.db();

    {
        PELMIRAN_TRY_ASSIGN(auto st,
                            db.prepare("SELECT EXISTS(SELECT 1 FROM matters WHERE id=?1)"));
        PELMIRAN_TRY(st.bind_text(1, in.matter_id));
        PELMIRAN_TRY_ASSIGN(auto row, st.step());
        // EXISTS yields a row holding 0 or 1 even when the matter is unknown, so the column
        // decides, not the presence of a row.
        if (!row || st.column_int64(0) == 0)
            return Err("Draft recovery requires an existing active matter");
    }
    {
        // The update applies only to the saving matter's own row: a scope key held by another
        // matter is left as it is.
        auto st = db.prepare(
            "INSERT INTO draft_recovery(scope_key,matter_id,title,content,saved_at) "
            "VALUES(?1,?2,?3,?4,datetime('now','utc')) "
            "ON CONFLICT(scope_key) DO UPDATE SET title=excluded.title,content=excluded.content,"
            "saved_at=excluded.saved_at WHERE draft_recovery.matter_id=excluded.matter_id");
        if (!st.ok()) return Err("Unable to save draft recovery checkpoint: " + st.error());
        // The first bind that fails skips the remaining steps, so its error is the one reported
        // below.
        Status bound = st->bind_text(1, in.scope_key);
        if (bound.ok()) bound = st->bind_text(2, in.matter_id);
        if (bound.ok()) bound = st->bind_text(3, in.title);
        if (bound.ok()) bound = st->bind_text(4, in.content);
        if (bound.ok()) bound = st->run();
        if (!bound.ok()) return Err("Unable to save draft recovery checkpoint: " + bound.error());
    }
    // Reading the row back gives the time as stored and also exposes a refused update. If matter A
    // holds key K and matter B saves under K, the upsert succeeds but changes nothing; this query
    // for K and B then finds no row and the save fails.
    PELMIRAN_TRY_ASSIGN(
        auto st,
        db.prepare("SELECT saved_at FROM draft_recovery WHERE scope_key=?1 AND matter_id=?2"));
    PELMIRAN_TRY(st.bind_text(1, in.scope_key));
    PELMIRAN_TRY(st.bind_text(2, in.matter_id));
    PELMIRAN_TRY_ASSIGN(auto row, st.step());
    if (!row) return Err("Query returned no rows");
    Json result = Json::object();
    result["savedAt"] = st.column_text(0);
    return result;
}

Result<Json> load_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, const DraftRecoveryInput& in) {
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, in.workspace_path));
    PELMIRAN_TRY_ASSIGN(auto st,
                        locked.db().prepare("SELECT title,content,saved_at FROM draft_recovery "
                                            "WHERE scope_key=?1 AND matter_id=?2"));
    PELMIRAN_TRY(st.bind_text(1, in.scope_key));
    PELMIRAN_TRY(st.bind_text(2, in.matter_id));
    PELMIRAN_TRY_ASSIGN(auto row, st.step());
    if (!row) return Json(nullptr);
    // Column numbers follow the SELECT list (0 title, 1 content, 2 saved_at), not the order of the
    // keys set here.
    Json checkpoint = Json::object();
    checkpoint["content"] = st.column_text(1);
    checkpoint["savedAt"] = st.column_text(2);
    checkpoint["title"] = st.column_text(0);
    return checkpoint;
}

Result<Json> remove_draft_recovery(NativeState& state, ProtectedKeyStore& keys,
                                   std::string_view window_label, const DraftRecoveryInput& in) {
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, in.workspace_path));
    PELMIRAN_TRY_ASSIGN(
        auto st,
        locked.db().prepare("DELETE FROM draft_recovery WHERE scope_key=?1 AND matter_id=?2"));
    PELMIRAN_TRY(st.bind_text(1, in.scope_key));
    PELMIRAN_TRY(st.bind_text(2, in.matter_id));
    // Deleting no row is still a success, so removal can be repeated.
    PELMIRAN_TRY(st.run());
    return Json(nullptr);
}

}  // namespace pelmiran
