#include "run_outbox/verify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run_outbox/chain.h"
#include "run_outbox/columns.h"
#include "run_outbox/outbox_json.h"
#include "run_outbox/read.h"
#include "run_outbox/validation.h"

namespace pelmiran::run_outbox {
namespace {

// The text columns of a whole log, copied into large blocks that never move, so a long log
// costs a few allocations rather than several per event.
class TextBlocks {
  public:
    std::string_view keep(const char* bytes, std::size_t size) {
        if (size > room_) {
            const std::size_t block = std::max(size, kBlockBytes);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
            next_ = blocks_.back().get();
            room_ = block;
        }
        if (size > 0) std::memcpy(next_, bytes, size);
        const std::string_view kept(next_, size);
        next_ += size;
        room_ -= size;
        return kept;
    }

  private:
    static constexpr std::size_t kBlockBytes = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// One stored event as the proof needs it, the payload still as its stored text.
struct StoredEvent {
    std::int64_t sequence = 0;
    std::int64_t outbox_revision = 0;
    std::string_view event_type, correlation_id, causation_id, idempotency_key, classification,
        payload_json, event_hash;
    std::optional<std::string_view> previous_hash;
};

// The whole log read before anything is checked, so the proof judges one complete reading.
struct StoredLog {
    std::vector<StoredEvent> events;
    TextBlocks texts;
};

// At most this many events are reserved ahead from the run's revision, so a revision
// changed by hand cannot make the reading ask for a huge block at once.
constexpr std::int64_t kReservedEvents = 1 << 17;

bool read_text(const Statement& s, int column, TextBlocks& texts, std::string_view& out) {
    if (s.column_type(column) != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), column));
    out = texts.keep(p, static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), column)));
    return true;
}

bool read_optional_text(const Statement& s, int column, TextBlocks& texts,
                        std::optional<std::string_view>& out) {
    if (s.column_is_null(column)) {
        out.reset();
        return true;
    }
    return read_text(s, column, texts, out.emplace());
}

OutboxResult<StoredLog> read_stored_log(Database& db, std::string_view desktop_request_id,
                                        std::int64_t revision) {
    auto stmt = db.cached(
        "SELECT sequence,outbox_revision,event_type,correlation_id,causation_id,idempotency_key,"
        "classification,payload_json,previous_hash,event_hash FROM run_outbox_events WHERE "
        "desktop_request_id=?1 ORDER BY sequence");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_text(1, desktop_request_id).ok()) return outbox_persistence();
    StoredLog log;
    log.events.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(revision, 0, kReservedEvents - 1)) + 1);
    TextBlocks& t = log.texts;
    for (;;) {
        auto row = s.step();
        if (!row.ok()) return outbox_persistence();
        if (!row.value()) break;
        StoredEvent& e = log.events.emplace_back();
        if (!read_integer(s, 0, e.sequence) || !read_integer(s, 1, e.outbox_revision) ||
            !read_text(s, 2, t, e.event_type) || !read_text(s, 3, t, e.correlation_id) ||
            !read_text(s, 4, t, e.causation_id) || !read_text(s, 5, t, e.idempotency_key) ||
            !read_text(s, 6, t, e.classification) || !read_text(s, 7, t, e.payload_json) ||
            !read_optional_text(s, 8, t, e.previous_hash) || !read_text(s, 9, t, e.event_hash))
            return outbox_persistence();
    }
    return log;
}

// Every accepted write appends exactly one event numbered one past the revision it leaves,
// so the writer's log is exactly 1 … revision + 1. The link and hash checks alone would let a
// log cut short after any event pass, since nothing else records the last event.
bool is_whole_log(const std::vector<StoredEvent>& events, std::int64_t revision) {
    if (events.empty() || revision < 0 || events.size() - 1 != static_cast<std::uint64_t>(revision))
        return false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        if (events[i].sequence != position + 1 || events[i].outbox_revision != position)
            return false;
    }
    return true;
}

}  // namespace

OutboxResult<bool> verify_outbox_chain(Database& db, std::string_view desktop_request_id,
                                       std::string_view matter_id) {
    auto record = read_outbox_record(db, desktop_request_id, matter_id);
    if (!record.ok()) return record.error();
    auto stored = read_stored_log(db, desktop_request_id, record->revision);
    if (!stored.ok()) return stored.error();
    const std::vector<StoredEvent>& events = stored.value().events;
    if (!is_whole_log(events, record->revision)) return false;

    std::optional<std::string_view> expected_previous;  // none before the first event
    std::string text;  // the hashed object's outbox text, its buffer kept from event to event
    for (const StoredEvent& e : events) {
        if (e.previous_hash != expected_previous) return false;
        Json payload;
        if (!parse_stored_json(e.payload_json, payload)) return outbox_persistence();
        text.clear();
        // A parsed value is always writable; should it ever not be, no writer made this event.
        if (!append_outbox_json(
                text, outbox_event_hash_object(desktop_request_id, e.sequence, e.outbox_revision,
                                               e.event_type, e.correlation_id, e.causation_id,
                                               e.idempotency_key, e.classification,
                                               std::move(payload), e.previous_hash)) ||
            outbox_bytes_digest(text) != e.event_hash)
            return false;
        expected_previous = e.event_hash;
    }
    return true;
}

OutboxStatus purge_outbox_private(Database& db, std::string_view desktop_request_id,
                                  std::string_view matter_id) {
    {
        auto row = select_run_row(
            db, "SELECT state FROM run_outbox WHERE desktop_request_id=?1 AND matter_id=?2",
            desktop_request_id, matter_id);
        if (!row.ok()) return row.error();
        std::string state;
        if (!read_text(*row.value(), 0, state)) return outbox_persistence();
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
