#include "document_foundation/operations/review_queue.h"

#include "db/sqlite.h"
#include "db/transaction.h"
#include "db/workspace_connection.h"
#include "document_foundation/operations/matter_change.h"
#include "document_foundation/operations/recognised_pages.h"
#include "document_foundation/operations/shared.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kReviewNotFound = "Open document review was not found";

NativeError foundation_failed(std::string message) {
    return native_error_with_message("DOCUMENT_FOUNDATION_FAILED", std::move(message));
}

template <class... Args>
Result<std::int64_t> run_counted(Database& db, std::string_view sql, const Args&... args) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    PELMIRAN_TRY(stmt->bind_all(args...));
    PELMIRAN_TRY(stmt->run());
    return db.changes();
}

// Steps inside the transaction; the caller rolls back on any failure.
Result<std::int64_t, NativeError> apply_decision(Database& db, const ReviewDecision& d) {
    // Closed before the revision is looked at: a stale request for a review that is not open
    // reports the review, which is what the user has to refresh.
    auto closed =
        run_counted(db,
                    "UPDATE document_review_queue SET status=?3, resolved_at=datetime('now','utc') "
                    "WHERE document_version_id=?1 AND status='open' AND EXISTS (SELECT 1 FROM "
                    "document_versions v JOIN documents d ON d.id=v.document_id WHERE v.id=?1 AND "
                    "d.matter_id=?2)",
                    d.document_version_id, d.matter_id, d.status);
    if (!closed.ok()) return foundation_failed(closed.error());
    if (closed.value() != 1) return foundation_failed(std::string(kReviewNotFound));

    auto raised = raise_matter_revision(db, d.matter_id, d.expected_revision);
    if (!raised.ok()) return foundation_failed(raised.error());
    if (!raised.value()) {
        auto current = read_matter_revision(db, d.matter_id);
        if (!current.ok()) return foundation_failed(current.error());
        return revision_conflict_error(current.value());
    }

    const std::int64_t revision = d.expected_revision + 1;
    const std::string audit_id = random_prefixed_id("audit");
    const std::string payload = json_text(Json{{"status", d.status}});
    if (auto audited = insert_version_audit(db, {audit_id, d.matter_id, "document.reviewDecided",
                                                 d.document_version_id, payload, revision});
        !audited.ok())
        return foundation_failed(audited.error());
    return revision;
}

}  // namespace

bool is_review_decision(std::string_view status) {
    return status == "resolved" || status == "dismissed";
}

Result<OrderedJson> list_matter_reviews(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached("SELECT q.document_version_id, d.id, d.name, q.reason, q.status, q.created_at, "
                  "q.resolved_at, v.quality_report_json FROM document_review_queue q JOIN "
                  "document_versions v ON "
                  "v.id=q.document_version_id JOIN documents d ON d.id=v.document_id WHERE "
                  "d.matter_id=?1 ORDER BY q.status='open' DESC, q.created_at, "
                  "q.document_version_id"));
    PELMIRAN_TRY(stmt->bind_all(matter_id));
    OrderedJson list = OrderedJson::array();
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        const Statement& s = *stmt;
        OrderedJson entry = OrderedJson::object();
        PELMIRAN_TRY_ASSIGN(auto version, s.read_named<std::string>(0));
        entry["documentVersionId"] = std::move(version);
        PELMIRAN_TRY_ASSIGN(auto document, s.read_named<std::string>(1));
        entry["documentId"] = std::move(document);
        PELMIRAN_TRY_ASSIGN(auto name, s.read_named<std::string>(2));
        entry["documentName"] = std::move(name);
        PELMIRAN_TRY_ASSIGN(auto reason, s.read_named<std::string>(3));
        entry["reason"] = std::move(reason);
        PELMIRAN_TRY_ASSIGN(auto status, s.read_named<std::string>(4));
        entry["status"] = std::move(status);
        PELMIRAN_TRY_ASSIGN(auto created, s.read_named<std::string>(5));
        entry["createdAt"] = std::move(created);
        PELMIRAN_TRY_ASSIGN(auto resolved, s.read_named<std::optional<std::string>>(6));
        entry["resolvedAt"] = resolved ? OrderedJson(*resolved) : OrderedJson(nullptr);
        // Added member, when there are any: the pages recognised below the confidence floor,
        // the least confident first, for the lawyer to check against their images first.
        PELMIRAN_TRY_ASSIGN(auto report, s.read_named<std::optional<std::string>>(7));
        const auto low = low_confidence_pages(page_sources_of_report(report.value_or("")));
        if (!low.empty()) entry["lowConfidencePages"] = low_confidence_json(low);
        list.push_back(std::move(entry));
    }
    return list;
}

Result<std::int64_t, NativeError> decide_review(WorkspaceConnection& connection,
                                                const ReviewDecision& decision) {
    // Writing transactions begin IMMEDIATE, so another window's writer makes this one wait
    // within the busy timeout instead of failing at its first update.
    return in_transaction(
        connection, TransactionMode::Immediate,
        [](TransactionStep, const Error& error) { return foundation_failed(error.message); },
        [&](Database& db) { return apply_decision(db, decision); });
}

}  // namespace pelmiran::document_foundation
