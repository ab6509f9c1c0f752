/*
 * Runs the command table, the argument reader, the task runtime and the answer writer against
 * exact texts. The router tests go through Harness::call, which delivers a command and blocks
 * until its reply arrives, and they loop over command_table(), so a row added there is covered
 * without a new test. Argument values come from a pair of helpers giving one accepted and one
 * refused value per argument type. The reader tests call the type check and read_arg directly, and
 * the last tests cover blocking work in the runtime and answers written from a moved value.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_start.h"
#include "router.h"

namespace pelmiran {
namespace {

// The services object is built from the three members above it, and members are constructed in
// declaration order, so app has to stay last. The constructor registers the managed states before
// any command is delivered.
struct Harness {
    ManagedStates states;
    TaskRuntime runtime{2, 4};
    NullEventSink events;
    AppServices app{states, runtime, events, *default_protected_key_store()};
    Harness() {
        EXPECT_TRUE(
            register_managed_states(states, std::make_shared<WorkspaceAuthorizationRegistry>())
                .ok());
    }

    // Turns the asynchronous reply into a return value. The reply refers to the local promise,
    // which stays alive because done.get() returns only after the promise is set. A command that
    // never replies blocks here for good, and a second reply would throw.
    CommandAnswer call(std::string name, Json args, bool bytes = false) {
        std::promise<CommandAnswer> answer;
        auto done = answer.get_future();
        CommandCall c;
        c.name = std::move(name);
        c.args = std::move(args);
        c.bytes_payload = bytes;
        c.reply = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
        deliver_command(app, std::move(c));
        return done.get();
    }
};

// A value of the wrong type for each argument type, with the reader's description.
Json wrong_value(ArgType type) {
    // The count is wrong by range and not by kind, so its message starts with "invalid value"
    // where the others give "invalid type". An envelope falls through to null; the caller leaves
    // out Any.
    switch (type) {
        case ArgType::Text:
            return 5;
        case ArgType::Bytes:
            return "abc";
        case ArgType::Count:
            return -1;
        case ArgType::Bool:
            return "yes";
        case ArgType::Any:
        case ArgType::Envelope:
            break;
    }
    return nullptr;
}

// These values only need to get past the type check. An empty object is enough for an envelope
// here, although it names no command.
Json valid_value(ArgType type) {
    switch (type) {
        case ArgType::Text:
            return "x";
        case ArgType::Bytes:
            return Json::array({1, 2});
        case ArgType::Count:
            return 1;
        case ArgType::Bool:
            return true;
        case ArgType::Any:
        case ArgType::Envelope:
            return Json::object();
    }
    return nullptr;
}

TEST(CommandTable, NamesAreUnique) {
    std::set<std::string_view> names;
    for (const auto& row : command_table()) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

TEST(Router, EveryRequiredKeyIsMissingWithTheFrameworkText) {
    Harness h;
    for (const auto& row : command_table()) {
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            // A missing optional key is no error, so only required keys can be the one named.
            if (row.args[i].optional) continue;
            // All earlier keys present and valid: the first missing key is the one named.
            Json args = Json::object();
            // Fills the keys before position i, optional ones included. For i = 2 keys 0 and 1 are
            // present, so the reader gets past them and key 2 is the first one it misses.
            for (std::size_t j = 0; j < i; ++j)
                args[row.args[j].key] = valid_value(row.args[j].type);
            auto a = h.call(std::string(row.name), args);
            EXPECT_FALSE(a.ok) << row.name;
            const std::string missing = "command " + std::string(row.name) +
                                        " missing required key " + std::string(row.args[i].key);
            // The query road answers a missing envelope as it answers every envelope refusal.
            if (row.name == "execute_repository_query" && row.args[i].key == "envelope")
                EXPECT_EQ(
                    a.value,
                    "invalid args `envelope` for command `execute_repository_query`: " + missing);
            else
                EXPECT_EQ(a.value, missing);
        }
    }
}

TEST(Router, EveryTypedKeyRefusesAWrongTypeWithTheReaderMessage) {
    Harness h;
    for (const auto& row : command_table()) {
        for (const auto& spec : row.args) {
            // Any accepts whatever it is given, so there is no wrong value to send.
            if (spec.type == ArgType::Any) continue;
            Json args = Json::object();
            // Every key gets a valid value first and then one is overwritten. A refusal can
            // therefore only come from the key under test, wherever it stands in the row.
            for (const auto& other : row.args) args[other.key] = valid_value(other.type);
            args[spec.key] = wrong_value(spec.type);
            auto a = h.call(std::string(row.name), args);
            ASSERT_TRUE(a.value.is_string());
            // The prefix stops after "invalid " so that it fits both "invalid type" and "invalid
            // value". rfind with position 0 tests that the message starts with it.
            const std::string prefix = "invalid args `" + std::string(spec.key) +
                                       "` for command `" + std::string(row.name) + "`: invalid ";
            EXPECT_EQ(a.value.get<std::string>().rfind(prefix, 0), 0u) << a.value;
        }
    }
}

TEST(Router, ABytesPayloadIsRefusedAtTheFirstKey) {
    Harness h;
    for (const auto& row : command_table()) {
        // A command without arguments reads no key, so a bytes payload has nothing to be refused
        // at.
        if (row.args.empty()) continue;
        auto a = h.call(std::string(row.name), Json::object(), /*bytes=*/true);
        EXPECT_EQ(a.value, "command " + std::string(row.name) + " expected a value for key " +
                               std::string(row.args[0].key) +
                               " but the IPC call used a bytes payload");
    }
}

TEST(Router, NamesMatchExactly) {
    Harness h;
    // Covers a change of case, a trailing space, a shortened name, an empty name, a trailing
    // newline and a plugin name. Each has to come back unchanged inside the message, which shows
    // that names are neither trimmed nor folded.
    for (const char* name : {"Allow_workspace_path", "allow_workspace_path ", "allow_workspace", "",
                             "get_default_workspace\n", "plugin:fs|read_text_file"}) {
        auto a = h.call(name, Json::object());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "Command " + std::string(name) + " not found");
    }
}

TEST(ArgumentReader, DescribesUnexpectedValuesAsTheFrameworkDoes) {
    struct Case {
        ArgType type;
        Json value;
        std::string message;
    } cases[] = {
        {ArgType::Text, 5, "invalid type: integer `5`, expected a string"},
        {ArgType::Text, -5, "invalid type: integer `-5`, expected a string"},
        {ArgType::Text, 1.5, "invalid type: floating point `1.5`, expected a string"},
        {ArgType::Text, 2.0, "invalid type: floating point `2.0`, expected a string"},
        {ArgType::Text, true, "invalid type: boolean `true`, expected a string"},
        {ArgType::Text, nullptr, "invalid type: null, expected a string"},
        {ArgType::Text, Json::array(), "invalid type: sequence, expected a string"},
        {ArgType::Text, Json::object(), "invalid type: map, expected a string"},
        {ArgType::Count, "7", "invalid type: string \"7\", expected usize"},
        {ArgType::Count, -1, "invalid value: integer `-1`, expected usize"},
        {ArgType::Bytes, Json::array({1, 256}), "invalid value: integer `256`, expected u8"},
        {ArgType::Bytes, Json::array({1, "a"}), "invalid type: string \"a\", expected u8"},
        {ArgType::Bool, 0, "invalid type: integer `0`, expected a boolean"},
    };
    // A value of the wrong kind gives "invalid type" and a right kind out of range gives "invalid
    // value". For Bytes the elements are tested too: 255 passes, 256 is out of range for u8. The
    // number 2.0 keeps its fraction in the text, so it is told apart from an integer.
    for (const auto& c : cases) {
        auto s = check_arg_type(c.type, c.value);
        ASSERT_FALSE(s.ok()) << c.value;
        EXPECT_EQ(s.error(), c.message);
    }
    EXPECT_TRUE(check_arg_type(ArgType::Bytes, Json::array({0, 255})).ok());
}

TEST(ArgumentReader, AnOptionalKeyThatIsAbsentOrNullReadsAsAbsent) {
    ArgSpec cursor{"cursor", ArgType::Count, true};
    for (Json args : {Json::object(), Json{{"cursor", nullptr}}}) {
        auto v = read_arg("scan", cursor, args, false);
        ASSERT_TRUE(v.ok());
        EXPECT_TRUE(v->is_null());
    }
    // The third member is left at its default, which makes path required. A null then counts as a
    // present value of the wrong type and not as a missing key.
    ArgSpec path{"path", ArgType::Text};
    auto v = read_arg("scan", path, Json{{"path", nullptr}}, false);
    EXPECT_EQ(v.error(),
              "invalid args `path` for command `scan`: invalid type: null, expected a string");
}

TEST(Router, ExtraMembersAreIgnoredAndNoCommandRunsOnTheCallingThread) {
    Harness h;
    for (const auto& row : command_table()) {
        if (!row.args.empty()) continue;
        std::promise<std::thread::id> where;
        auto on = where.get_future();
        CommandCall c;
        c.name = std::string(row.name);
        c.args = Json{{"unexpected", 1}};
        // The reply records the thread it runs on. Waiting on the future before the loop goes
        // round also keeps the promise alive until the reply has used it.
        c.reply = [&where](CommandAnswer) { where.set_value(std::this_thread::get_id()); };
        ASSERT_TRUE(route_command(h.app, c));
        EXPECT_NE(on.get(), std::this_thread::get_id()) << row.name;
    }
}

TEST(TaskRuntime, BlockingWorkDoesNotHoldUpTheWorkers) {
    TaskRuntime runtime(1, 2);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> blocked_started, worker_ran;
    runtime.spawn_blocking([&, gate] {
        blocked_started.set_value();
        gate.wait();
    });
    // Waits until the blocking task is really running. Without this the second task could finish
    // before there was anything to hold it up, and the test would prove nothing.
    blocked_started.get_future().wait();
    runtime.spawn([&] { worker_ran.set_value(); });
    // The time limit turns a worker that is held up into a failed expectation instead of a test
    // that hangs.
    EXPECT_EQ(worker_ran.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    // Opens the gate, so the blocking task can end before the runtime is destroyed.
    release.set_value();
}

// An answer handed on by value gives the page the same bytes as one written from a copy, in
// every form an answer takes.
TEST(AnswerEnvelope, MovedAnswerGivesTheSameBytes) {
    OrderedJson record = OrderedJson::object();
    record["zeta"] = "last \"first\"";
    record["alpha"] = 1;
    std::string large = "[";
    while (large.size() < 300000) large += "{\"snippet\":\"the [court] held\"},";
    // The loop ends on a trailing comma; overwriting it with the closing bracket gives a valid
    // array of at least 300000 bytes.
    large.back() = ']';
    const std::vector<CommandAnswer> answers = {
        CommandAnswer::success_text("[]"),
        CommandAnswer::success_text(large),
        CommandAnswer::success_record(record),
        CommandAnswer::success(Json({{"b", 2}, {"a", "\u0905"}})),
        CommandAnswer::failure("Workspace access has not been approved"),
    };
    for (const CommandAnswer& answer : answers) {
        // The copying form runs first on the const answer, and the moving form then consumes a
        // separate copy, so the two texts start from equal values.
        const std::string copied = answer_envelope_text(answer);
        CommandAnswer moved = answer;
        EXPECT_EQ(answer_envelope_text(std::move(moved)), copied);
    }
    EXPECT_EQ(answer_envelope_text(CommandAnswer::success_text("[1]")), "{\"ok\":[1]}");
}

}  // namespace
}  // namespace pelmiran
