#include "run_outbox/verify.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "crypto/crypto.h"
#include "run_outbox/chain.h"
#include "run_outbox/outbox_json.h"
#include "run_outbox/read.h"
#include "run_outbox/validation.h"

namespace pelmiran::run_outbox {
namespace {

// A row's columns read through their values: one call into the statement per column, where
// its type, text and length asked of the statement one by one took the connection's mutex
// three times over, a fifth of a long log's check. The values are read on the connection its
// caller has locked, before the statement moves on.
class RowValues {
  public:
    explicit RowValues(const Statement& s) : s_(s) {}

    // A text column as a view of SQLite's own buffer, valid until the statement moves on;
    // false when the column holds another type.
    bool text(int column, std::string_view& out) const {
        return value_text(sqlite3_column_value(s_.raw(), column), out);
    }

    bool optional_text(int column, std::optional<std::string_view>& out) const {
        sqlite3_value* v = sqlite3_column_value(s_.raw(), column);
        if (sqlite3_value_type(v) == SQLITE_NULL) {
            out.reset();
            return true;
        }
        return value_text(v, out.emplace());
    }

    // An integer column; false when the column holds another type.
    bool integer(int column, std::int64_t& out) const {
        sqlite3_value* v = sqlite3_column_value(s_.raw(), column);
        if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
        out = sqlite3_value_int64(v);
        return true;
    }

  private:
    static bool value_text(sqlite3_value* v, std::string_view& out) {
        if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
        const unsigned char* text = sqlite3_value_text(v);
        out = {reinterpret_cast<const char*>(text),
               static_cast<std::size_t>(sqlite3_value_bytes(v))};
        return true;
    }

    const Statement& s_;
};

// The proof of one event against the hash of the event before it: false for a broken link or
// a changed event, Persistence for a payload that is not JSON.
class ChainCheck {
  public:
    OutboxResult<bool> check(const OutboxEventHashed& event, std::string_view payload_json,
                             std::string_view event_hash) {
        if (event.previous_hash.has_value() != has_previous_ ||
            (has_previous_ && *event.previous_hash != previous_))
            return false;
        // The writer stores the very payload text it hashed, so the stored text is tried
        // first: when its hash matches, rebuilding it from a parse would give the same bytes.
        // Only a text that does not match is parsed and rewritten, which keeps the answer
        // for a payload stored in another form, or not JSON at all.
        text_.clear();
        append_outbox_event_hash_text(text_, event, payload_json);
        if (digest_is(text_, event_hash)) return linked(event_hash);
        Json payload;
        if (!parse_stored_json(payload_json, payload)) return outbox_persistence();
        payload_text_.clear();
        // A parsed value is always writable; should it ever not be, no writer made this event.
        if (!append_outbox_json(payload_text_, payload)) return false;
        text_.clear();
        append_outbox_event_hash_text(text_, event, payload_text_);
        if (!digest_is(text_, event_hash)) return false;
        return linked(event_hash);
    }

  private:
    // Whether `stored` is the outbox digest of `text` ("sha256:" and lower-case hexadecimal),
    // written into a fixed buffer: the same comparison as against outbox_bytes_digest, without
    // a new context and two strings per event.
    bool digest_is(std::string_view text, std::string_view stored) {
        static constexpr std::string_view kPrefix = "sha256:";
        static constexpr char kHex[] = "0123456789abcdef";
        hash_.update(text);
        const Sha256Digest digest = hash_.finish();
        if (stored.size() != kPrefix.size() + 2 * digest.size() || !stored.starts_with(kPrefix))
            return false;
        char hex[2 * std::tuple_size_v<Sha256Digest>];
        for (std::size_t i = 0; i < digest.size(); ++i) {
            hex[2 * i] = kHex[digest[i] >> 4];
            hex[2 * i + 1] = kHex[digest[i] & 0xF];
        }
        return stored.substr(kPrefix.size()) == std::string_view(hex, sizeof hex);
    }

    bool linked(std::string_view event_hash) {
        previous_.assign(event_hash);
        has_previous_ = true;
        return true;
    }

    bool has_previous_ = false;  // none before the first event
    std::string previous_;
    // Buffers and the hash context kept from event to event.
    std::string payload_text_, text_;
    Sha256Stream hash_;
};

}  // namespace

OutboxResult<bool> verify_outbox_chain(Database& db, std::string_view desktop_request_id,
                                       std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(auto record, read_outbox_record(db, desktop_request_id, matter_id));
    const std::int64_t revision = record.revision;
    auto stmt = db.cached(
        "SELECT sequence,outbox_revision,event_type,correlation_id,causation_id,idempotency_key,"
        "classification,payload_json,previous_hash,event_hash FROM run_outbox_events WHERE "
        "desktop_request_id=?1 ORDER BY sequence");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_text(1, desktop_request_id).ok()) return outbox_persistence();

    // The answer is that of reading every row first and checking them after: a row that
    // cannot be read is Persistence wherever it stands, then a log that is not whole is false,
    // then the first event that fails decides. Each row is checked as it is read, keeping only
    // the first verdict, so a long log is never held in memory.
    //
    // Every accepted write appends exactly one event numbered one past the revision it leaves,
    // so the writer's log is exactly 1 … revision + 1, event n at outbox revision n − 1. The
    // link and hash checks alone would let a log cut short after any event pass, since nothing
    // else records the last event.
    bool whole = true;
    std::int64_t count = 0;
    std::optional<OutboxResult<bool>> first_failure;
    ChainCheck chain;
    for (;;) {
        auto row = s.step();
        if (!row.ok()) return outbox_persistence();
        if (!row.value()) break;
        OutboxEventHashed e;
        e.desktop_request_id = desktop_request_id;
        std::string_view payload_json, event_hash;
        const RowValues r(s);
        if (!r.integer(0, e.sequence) || !r.integer(1, e.outbox_revision) ||
            !r.text(2, e.event_type) || !r.text(3, e.correlation_id) ||
            !r.text(4, e.causation_id) || !r.text(5, e.idempotency_key) ||
            !r.text(6, e.classification) || !r.text(7, payload_json) ||
            !r.optional_text(8, e.previous_hash) || !r.text(9, event_hash))
            return outbox_persistence();
        ++count;
        if (e.sequence != count || e.outbox_revision != count - 1) whole = false;
        if (!whole || first_failure) continue;
        auto checked = chain.check(e, payload_json, event_hash);
        if (!checked.ok() || !checked.value()) first_failure = std::move(checked);
    }
    if (!whole || count == 0 || count - 1 != revision) return false;
    if (first_failure) return *first_failure;
    return true;
}

OutboxStatus purge_outbox_private(Database& db, std::string_view desktop_request_id,
                                  std::string_view matter_id) {
    {
        PELMIRAN_TRY_ASSIGN(
            auto row,
            select_run_row(
                db, "SELECT state FROM run_outbox WHERE desktop_request_id=?1 AND matter_id=?2",
                desktop_request_id, matter_id));
        std::string state;
        if (!row->read_into(0, state)) return outbox_persistence();
        if (!is_terminal_outbox_state(state))
            return outbox_validation("private purge requires terminal run");
    }
    auto stmt = db.cached(
        "UPDATE run_outbox SET "
        "task_json='{}',context_json='{}',payload_json='{}',staging_reference=NULL,updated_at="
        "datetime('now','utc') WHERE desktop_request_id=?1 AND matter_id=?2");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_text(1, desktop_request_id).ok() || !s.bind_text(2, matter_id).ok() ||
        !s.run().ok())
        return outbox_persistence();
    return {};
}

}  // namespace pelmiran::run_outbox
