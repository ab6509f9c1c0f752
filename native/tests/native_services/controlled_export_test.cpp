// Spending controlled-export authorizations: one-time use, every refusal, concurrent calls
// from two windows, and crash recovery at every step of the road.
#include "native_services/controlled_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "crypto/crypto.h"
#include "fs_util/crash_points.h"
#include "native_services/controlled_export_fixture.h"
#include "native_services/service_workspace.h"
#include "support/killed_at.h"

namespace pelmiran {
namespace {

using testing::read_whole_file;
using testing::ServiceWorkspace;
namespace fs = std::filesystem;
using testing::export_digest;
using testing::write_whole_file;

// Gives each test its own workspace with the approved draft rows and an empty output folder, so
// files and journal rows can be counted as exact totals.
class ControlledExport : public ::testing::Test {
  protected:
    void SetUp() override {
        ws.exec(testing::kApprovedDraftRows);
        fs::create_directories(out_dir());
    }

    // An authorization for `bytes`, expiring `life` from now ("+300 seconds").
    std::string authorize(std::string_view bytes, std::string_view life = "+300 seconds") {
        // Each call uses a new seed, because the token is the primary key of the capability table
        // and a repeated one would make the insert fail.
        const std::string token = testing::authorization_token(next_++);
        ws.exec(testing::authorization_insert_sql(token, bytes, life));
        return token;
    }

    fs::path out_dir() const { return fs::path(ws.path) / "out"; }

    Result<Json> consume(std::string_view token, const fs::path& dest,
                         const std::string& window = "main") {
        return consume_claimed_controlled_export(*ws.state, ws.keys, window, ws.path, token, dest);
    }

    // Answers false both for an unspent authorization and for a token with no row at all, since it
    // counts only rows with consumed_at set.
    bool consumed(std::string_view token) {
        return ws.count(
                   "SELECT COUNT(*) FROM controlled_export_capabilities WHERE consumed_at IS NOT "
                   "NULL AND "
                   "token='" +
                   std::string(token) + "'") == 1;
    }
    std::int64_t journal(std::string_view token, std::string_view status) {
        return ws.count("SELECT COUNT(*) FROM controlled_export_journal WHERE token='" +
                        std::string(token) + "' AND status='" + std::string(status) + "'");
    }
    // Counts every directory entry, so a temporary file left behind raises the total just as a
    // second export would.
    int files_in_out_dir() {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(out_dir())) ++n;
        return n;
    }

    ServiceWorkspace ws;
    int next_ = 0;
};

TEST_F(ControlledExport, SpendsAnAuthorizationExactlyOnce) {
    const std::string token = authorize("<html>approved</html>");
    const fs::path dest = out_dir() / "bail.html";
    auto r = consume(token, dest);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json_text(r.value()), R"({"destinationPath":")" + dest.string() +
                                        R"(","outputDigest":")" +
                                        export_digest("<html>approved</html>") + R"("})");
    EXPECT_EQ(read_whole_file(dest), "<html>approved</html>");
    EXPECT_EQ(r.value()["outputDigest"], export_digest(read_whole_file(dest)));
    EXPECT_TRUE(consumed(token));
    EXPECT_EQ(journal(token, "completed"), 1);
    EXPECT_EQ(files_in_out_dir(), 1);

    // The token is spent, so even a free destination is refused. In the call after it the old
    // destination is also occupied, and the message shows that the existing file is reported ahead
    // of the spent token.
    auto again = consume(token, out_dir() / "copy.html");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kControlledExportUsed);
    auto same = consume(token, dest);
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(same.error(), "Controlled export refuses to overwrite an existing file");
    EXPECT_EQ(files_in_out_dir(), 1);
}

TEST_F(ControlledExport, RefusalsLeaveTheAuthorizationUnspent) {
    // All cases share this destination, and their order matters: one case puts a file here and the
    // next one must remove it first.
    const fs::path dest = out_dir() / "x.html";
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // answers the token to spend
        std::string message;
    } cases[] = {
        {"unknown",
         [] { return std::string("controlled-export:00000000000000000000000000000000"); },
         std::string(kControlledExportUnknown)},
        {"expired", [&] { return authorize("a", "-1 seconds"); },
         std::string(kControlledExportExpired)},
        {"output altered",
         [&] {
             // The stored digest still belongs to 'b', so changing the output bytes to 'B' breaks
             // only the output check.
             auto t = authorize("b");
             ws.exec(
                 "UPDATE controlled_export_capabilities SET output_bytes=CAST('B' AS BLOB) WHERE "
                 "token='" +
                 t + "'");
             return t;
         },
         "Controlled export bytes failed digest verification"},
        {"source altered",
         [&] {
             auto t = authorize("c");
             ws.exec(
                 "UPDATE controlled_export_capabilities SET source_bytes=CAST('?' AS BLOB) WHERE "
                 "token='" +
                 t + "'");
             return t;
         },
         "Controlled export source failed digest verification"},
        {"destination exists",
         [&] {
             write_whole_file(dest, "someone else's");
             return authorize("d");
         },
         "Controlled export refuses to overwrite an existing file"},
        {"temporary occupied",
         [&] {
             // Without this removal the destination would be occupied too, and the case would no
             // longer isolate the temporary file. The token must exist before the temporary name
             // can be formed; an empty file is enough to occupy it.
             fs::remove(dest);
             auto t = authorize("e");
             write_whole_file(out_dir() / controlled_export_temporary_name(t), "");
             return t;
         },
         "Controlled export temporary path is already occupied"},
    };
    for (auto& c : cases) {
        const std::string token = c.prepare();
        auto r = consume(token, dest);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
        EXPECT_FALSE(consumed(token)) << c.name;
        // Counts rows for every token, not just this one: a refusal must leave no reservation that
        // a later call would try to settle.
        EXPECT_EQ(ws.count("SELECT COUNT(*) FROM controlled_export_journal"), 0) << c.name;
    }

    auto root = consume(authorize("f"), fs::path("/"));
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error(), "Controlled export destination has no parent");
}

TEST_F(ControlledExport, ASupersededVersionIsStale) {
    const std::string token = authorize("v1 page");
    // The authorization stays bound to ver-1, with valid digests and time left; moving the
    // artefact on to ver-2 is the only thing that can refuse it.
    ws.exec(
        "INSERT INTO "
        "artefact_versions(id,artefact_id,version_number,title,content,content_format,word_count,"
        "content_hash) VALUES('ver-2','art-1',2,'t','c','html',1,'h');"
        "UPDATE artefacts SET current_version_id='ver-2' WHERE id='art-1';");
    auto r = consume(token, out_dir() / "stale.html");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kControlledExportStale);
    EXPECT_FALSE(consumed(token));
}

TEST_F(ControlledExport, ConcurrentCallsFromTwoWindowsWriteOneFile) {
    // Half of the calls below come from this window, which needs its own approval for the folder.
    ws.approve("second");
    for (int round = 0; round < 4; ++round) {
        const std::string token = authorize("page " + std::to_string(round));
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                // Every thread gets its own file name, such as r1-3.html, so a loser cannot be
                // stopped by an existing file; what holds it back has to be the single use of the
                // token.
                const fs::path dest =
                    out_dir() / ("r" + std::to_string(round) + "-" + std::to_string(i) + ".html");
                // Threads 0 and 2 call from main, 1 and 3 from second, which covers a race within
                // one window as well as between two.
                auto r = consume(token, dest, i % 2 ? "second" : "main");
                if (r.ok()) ++successes;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(successes.load(), 1) << "round " << round;
        EXPECT_EQ(files_in_out_dir(), round + 1);
        EXPECT_EQ(journal(token, "completed"), 1);
    }
}

TEST_F(ControlledExport, AThirdPartyFileAtAPendingDestinationIsLeftAlone) {
    // Builds by hand the state of a call that stopped right after reserving: consumed_at is set
    // and a journal row has the default status 'pending', but no temporary file exists.
    const std::string token = authorize("ours");
    const fs::path dest = out_dir() / "brief.html";
    // A reservation whose write never happened, and a stranger's file at its destination.
    ws.exec(
        "UPDATE controlled_export_capabilities SET consumed_at=datetime('now','utc') WHERE "
        "token='" +
        token +
        "';"
        "CREATE TABLE IF NOT EXISTS controlled_export_journal(token TEXT PRIMARY "
        "KEY,destination_path TEXT NOT NULL,"
        "temporary_path TEXT NOT NULL,output_digest TEXT NOT NULL,status TEXT NOT NULL DEFAULT "
        "'pending',"
        "reserved_at TEXT NOT NULL DEFAULT (datetime('now','utc')),finalized_at TEXT);"
        "INSERT INTO "
        "controlled_export_journal(token,destination_path,temporary_path,output_digest) VALUES('" +
        token + "','" + dest.string() + "','" +
        (out_dir() / controlled_export_temporary_name(token)).string() + "','" +
        export_digest("ours") + "');");
    // These bytes do not hash to the digest in the journal row, so the file cannot pass for the
    // reserved export.
    write_whole_file(dest, "theirs");

    // Spending an unrelated token is what settles the pending row: the first token becomes unspent
    // again and its row goes, while the stranger's file keeps its bytes.
    auto other = consume(authorize("other"), out_dir() / "other.html");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(read_whole_file(dest), "theirs");
    EXPECT_FALSE(consumed(token));
    EXPECT_EQ(
        ws.count("SELECT COUNT(*) FROM controlled_export_journal WHERE token='" + token + "'"), 0);
}

// ---- crash recovery ----

// Runs one consumption in a child process that kills itself at `step`, as a crash would.
void consume_in_child_killed_at(ServiceWorkspace& ws, const std::string& token,
                                const fs::path& dest, std::string_view step) {
    ws.state.reset();  // no connection of this process crosses the fork
    // Fails when the child gets through the call without being killed at the step, so a renamed or
    // skipped step cannot pass unnoticed.
    EXPECT_TRUE(testing::killed_at(step,
                                   [&] {
                                       NativeState state;
                                       state.authorizations->approved["main"] = ws.path;
                                       (void)consume_claimed_controlled_export(
                                           state, ws.keys, "main", ws.path, token, dest);
                                   }))
        << step << " was not reached";
    ws.restart();
}

TEST_F(ControlledExport, RecoversFromACrashAtEveryStep) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    using namespace crash_steps;
    struct Case {
        std::vector<std::string_view> crashes;  // successive killed calls, each at one step
        bool delivered;                         // whether the first call's file counts as written
    };
    std::vector<Case> cases;
    // The file counts as written from its rename on.
    bool renamed = false;
    for (std::string_view step : kExport) {
        // Stays true once the rename step is seen, so this relies on kExport listing its steps in
        // the order they run.
        renamed = renamed || step == kExportRenamed;
        cases.push_back({{step}, renamed});
    }
    // A crash inside the recovery that a later call runs.
    for (std::string_view step : kExportRecovery)
        cases.push_back({{kExportTemporarySynced, step}, false});
    // Here the first kill comes after the rename, so the file must count as written even when the
    // recovery that settles it is killed as well.
    cases.push_back({{kExportRenamed, kExportRecoveryTemporaryRemoved}, true});
    int n = 0;
    for (const auto& c : cases) {
        std::string label(c.crashes.front());
        if (c.crashes.size() > 1) label += "+" + std::string(c.crashes.back());
        // The text uses n before the increment in the next line, so from then on n is the number
        // of cases so far: the first case writes "page 0" to case0.html and later expects one
        // file.
        const std::string token = authorize("page " + std::to_string(n));
        const fs::path dest = out_dir() / ("case" + std::to_string(n++) + ".html");
        // With two steps, the first kill interrupts the export and the second interrupts the
        // recovery that the repeated call begins with.
        for (std::string_view step : c.crashes) consume_in_child_killed_at(ws, token, dest, step);

        // The next call settles the journal, then refuses or writes as the state allows.
        auto again = consume(token, dest);
        if (c.delivered) {
            ASSERT_FALSE(again.ok()) << label;
            EXPECT_EQ(again.error(), "Controlled export refuses to overwrite an existing file")
                << label;
        } else {
            EXPECT_TRUE(again.ok()) << label << ": " << again.error();
        }
        // Whichever call wrote the file, it must hold this case's whole page, with the token spent
        // and one completed row.
        EXPECT_EQ(read_whole_file(dest), "page " + std::to_string(n - 1)) << label;
        EXPECT_TRUE(consumed(token)) << label;
        EXPECT_EQ(journal(token, "completed"), 1) << label;
        EXPECT_FALSE(fs::exists(out_dir() / controlled_export_temporary_name(token))) << label;
        EXPECT_EQ(files_in_out_dir(), n) << label;
        // The token is spent in both branches by now, so a free destination must be refused too.
        auto elsewhere = consume(token, out_dir() / "second-copy.html");
        EXPECT_FALSE(elsewhere.ok()) << label;
        EXPECT_FALSE(fs::exists(out_dir() / "second-copy.html")) << label;
    }
}

}  // namespace
}  // namespace pelmiran
