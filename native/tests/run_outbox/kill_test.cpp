// A write killed at each of its crash points, the workspace then reopened through the real
// opener: no run without its creation event, no revision without its event, both integrity
// checks clean; a write killed after its COMMIT replays when sent again and adds nothing.
#include <gtest/gtest.h>

#include "fs_util/crash_points.h"
#include "run_outbox/outbox_fixture.h"
#include "run_outbox/records.h"
#include "run_outbox/write.h"
#include "support/workspace_fixture.h"

namespace pelmiran::run_outbox::testing {
namespace {

// The connection each helper opens is local to it, so an assertion reads what is stored in the
// workspace and not state left over from the write under test.
class OutboxKill : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp before any workspace is opened, and gtest then leaves out the test
        // body, whose kills need the crash points.
        if (!crash_points_enabled())
            GTEST_SKIP() << "crash points are compiled only into Debug builds";
        auto c = w.open_fresh();
        ASSERT_TRUE(c.ok()) << c.error();
        // The matter must be stored first, because a creation that names an unknown matter is
        // refused.
        ASSERT_TRUE(
            c.value()->db.exec("INSERT INTO matters(id,name) VALUES('m1','State v. Rao')").ok());
        // Run "r" stands at revision 0 with one event, the starting point of the update and
        // transition test.
        ASSERT_TRUE(create_run_outbox(*c.value(),
                                      read_create_run_outbox(create_input("r", "r:create")).value())
                        .ok());
    }

    // Opens the workspace as a new process would and runs `write` on it.
    template <class Write>
    OutboxResult<OutboxWriteResult> on_fresh(Write write) {
        auto c = w.open_fresh();
        EXPECT_TRUE(c.ok()) << c.error();
        if (!c.ok()) return outbox_persistence();
        // Declared after `c`, the lock is released before the connection goes.
        std::lock_guard lock(c.value()->mutex);
        return write(*c.value());
    }

    // Every run has exactly revision + 1 events numbered 1 … revision + 1, and the file is sound.
    void expect_consistent() {
        auto c = w.open_fresh();
        ASSERT_TRUE(c.ok()) << c.error();
        Database& db = c.value()->db;
        // The query counts the runs that break the rule, so 0 is the good answer. A run at
        // revision 1 needs two events with highest sequence 2: a row updated without its event has
        // count 1, and events 1 and 3 have the right count but the wrong maximum.
        EXPECT_EQ(
            db.query_int64("SELECT COUNT(*) FROM run_outbox o WHERE (SELECT COUNT(*) FROM "
                           "run_outbox_events e "
                           "WHERE e.desktop_request_id=o.desktop_request_id) != o.revision + 1 OR "
                           "(SELECT MAX(sequence) FROM run_outbox_events e WHERE "
                           "e.desktop_request_id=o.desktop_request_id) != o.revision + 1")
                .value(),
            0);
        EXPECT_EQ(pelmiran::testing::integrity_of(db), "ok");
    }
    std::int64_t scalar(const std::string& sql) {
        auto c = w.open_fresh();
        EXPECT_TRUE(c.ok());
        auto v = c.value()->db.query_int64(sql);
        EXPECT_TRUE(v.ok()) << v.error();
        // No count or revision expected here is negative, so a failed query cannot pass for a
        // result.
        return v.ok() ? v.value() : -1;
    }

    pelmiran::testing::Workspace w;
};

TEST_F(OutboxKill, CreationBeforeAndAfterCommit) {
    const CreateRunOutbox in = read_create_run_outbox(create_input("k", "k:create")).value();
    auto create = [&](WorkspaceConnection& c) { return create_run_outbox(c, in); };

    // Killed before the commit nothing is left; killed after it, the row and its event stay.
    for (std::string_view point : crash_steps::kOutboxCreate) {
        SCOPED_TRACE(point);
        // The points share one workspace, so the zeros expected earlier need the committed point
        // to come last in the list.
        const std::int64_t committed = point == crash_steps::kOutboxCreateCommitted ? 1 : 0;
        EXPECT_TRUE(pelmiran::testing::killed_at(point, [&] { (void)on_fresh(create); }));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_outbox WHERE desktop_request_id='k'"),
                  committed);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_outbox_events WHERE desktop_request_id='k'"),
                  committed);
        expect_consistent();
    }
    // The last kill left the run stored, so the same key and content must answer as a replay.
    auto again = on_fresh(create);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), (OutboxWriteResult{"k", "local_created", 0, true}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_outbox_events WHERE desktop_request_id='k'"), 1);
}

TEST_F(OutboxKill, UpdateAndTransitionAtEachPoint) {
    const UpdateRunOutbox update =
        read_update_run_outbox(update_input("r", 0, "u", {{"cloudState", "queued"}})).value();
    // No point in this list may leave the update behind, so expected revision 0 stays right for
    // each round and for the transition below.
    for (std::string_view point : crash_steps::kOutboxUpdate) {
        SCOPED_TRACE(point);
        EXPECT_TRUE(pelmiran::testing::killed_at(point, [&] {
            (void)on_fresh([&](WorkspaceConnection& c) { return update_run_outbox(c, update); });
        }));
        EXPECT_EQ(scalar("SELECT revision FROM run_outbox WHERE desktop_request_id='r'"), 0);
        expect_consistent();
    }

    const TransitionRunOutbox move =
        read_transition_run_outbox(transition_input("r", 0, "admission_pending", "t")).value();
    auto transition = [&](WorkspaceConnection& c) { return transition_run_outbox(c, move); };
    for (std::string_view point : crash_steps::kOutboxTransition) {
        SCOPED_TRACE(point);
        // As with creation, the committed point has to come last: once revision 1 is stored, a
        // later point could not find 0.
        const std::int64_t revision = point == crash_steps::kOutboxTransitionCommitted ? 1 : 0;
        EXPECT_TRUE(pelmiran::testing::killed_at(point, [&] { (void)on_fresh(transition); }));
        EXPECT_EQ(scalar("SELECT revision FROM run_outbox WHERE desktop_request_id='r'"), revision);
        expect_consistent();
    }
    // The input still expects revision 0 while the run is at 1; it succeeds because the replay is
    // recognised before revisions are compared.
    auto again = on_fresh(transition);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), (OutboxWriteResult{"r", "admission_pending", 1, true}));
    // One event is the creation and one the transition; the killed updates left none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM run_outbox_events WHERE desktop_request_id='r'"), 2);
}

}  // namespace
}  // namespace pelmiran::run_outbox::testing
