// The JSON forms of repository errors and command results.
#include <gtest/gtest.h>

#include "repositories/errors.h"

namespace pelmiran::repositories {
namespace {

// Each error kind carries its own member beside the code: a conflict the revision, a missing row
// the entity, the other two a message. The whole text is compared, so an added member or a changed
// key order fails here.
TEST(RepositoryErrors, JsonForms) {
    EXPECT_EQ(json_text(repository_error_json(revision_conflict(7))),
              R"({"code":"REVISION_CONFLICT","current_revision":7})");
    EXPECT_EQ(json_text(repository_error_json(not_found("scope"))),
              R"({"code":"NOT_FOUND","entity":"scope"})");
    EXPECT_EQ(json_text(repository_error_json(validation_error("commandId is invalid"))),
              R"({"code":"VALIDATION_ERROR","message":"commandId is invalid"})");
    EXPECT_EQ(json_text(repository_error_json(persistence_error())),
              R"({"code":"PERSISTENCE_ERROR","message":"The local repository operation failed"})");
}

// A failure that comes up as plain database text is replaced whole by the one fixed persistence
// error, while a success passes through with its value. Both overloads are covered, the bare
// Status and the Result with a value.
TEST(RepositoryErrors, DatabaseFailuresLoseTheirText) {
    auto mapped = map_persistence_error(Status(Err("UNIQUE constraint failed: matters.id")));
    ASSERT_FALSE(mapped.ok());
    EXPECT_EQ(mapped.error(), persistence_error());
    EXPECT_TRUE(map_persistence_error(Ok()).ok());
    auto value = map_persistence_error(Result<int>(Err("disk I/O error")));
    ASSERT_FALSE(value.ok());
    // The serialized answer is searched too, since that is the form in which leftover driver text
    // would leave the repository.
    EXPECT_EQ(json_text(repository_error_json(value.error())).find("disk"), std::string::npos);
    EXPECT_EQ(map_persistence_error(Result<int>(5)).value(), 5);
}

// The envelope's members keep a set order that is not alphabetical: sorting would put data before
// event and revision. Only the content of data has its keys sorted.
TEST(CommandResults, MembersInTheirFixedOrder) {
    CommandResult r;
    r.command_id = "c1";
    r.revision = 5;
    // With no entity id the member is still written, as null, and so is the data that was never
    // set.
    r.event = {"event:0123", 1, "chronology.added", "chronology", std::nullopt};
    EXPECT_EQ(
        command_result_text(r),
        R"({"commandId":"c1","revision":5,"event":{"eventId":"event:0123","eventVersion":1,)"
        R"("eventType":"chronology.added","entityType":"chronology","entityId":null},"data":null})");
    r.event.entity_id = "e1";
    // Keys go in as z before a, and b before a inside the array, and come out sorted at both
    // levels.
    r.data = Json::parse(R"({"z":[{"b":1,"a":2}],"a":1.5})");
    EXPECT_EQ(
        command_result_text(r),
        R"({"commandId":"c1","revision":5,"event":{"eventId":"event:0123","eventVersion":1,)"
        R"("eventType":"chronology.added","entityType":"chronology","entityId":"e1"},"data":{"a":1.5,"z":[{"a":2,"b":1}]}})");
}

TEST(RepositoryErrors, AFailedOpeningKeepsTheFixedMessageAndCarriesItsCause) {
    const std::pair<ErrorCode, const char*> cases[] = {
        {ErrorCode::NotApproved, "not_approved"},
        {ErrorCode::RecoveryRequired, "recovery_required"},
        {ErrorCode::NotADatabase, "recovery_required"},
        {ErrorCode::DatabaseDamaged, "damaged"},
        {ErrorCode::ReadOnly, "read_only"},
        {ErrorCode::StorageFull, "full"},
        {ErrorCode::KeyStoreUnavailable, "open_failed"},
        {ErrorCode::Busy, "open_failed"},
        {ErrorCode::Failed, "open_failed"},
    };
    // The trace shows only the cause, so a failure under open_failed can come from any of three
    // rows.
    for (const auto& [code, cause] : cases) {
        SCOPED_TRACE(cause);
        // The opener's text holds a detail that the exact comparison below would expose; only the
        // code may influence the answer, through its cause.
        const Error opener =
            Error::with_code("Unable to open workspace database: secret detail", code);
        EXPECT_EQ(json_text(repository_error_json(opening_persistence_error(opener))),
                  std::string(R"({"code":"PERSISTENCE_ERROR","details":{"cause":")") + cause +
                      R"("},"message":"The local repository operation failed"})");
    }
}

}  // namespace
}  // namespace pelmiran::repositories
